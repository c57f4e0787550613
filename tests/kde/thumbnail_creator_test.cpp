// Loads the installed KDE plugin as KDE's thumbnail worker does and has it
// thumbnail documents: the picture must be the program's canvas of the
// requested size, and whatever fails must give fail() and leave nothing in
// the temporary folder. The plugin is this build's, installed under a
// prefix in the build tree, or the one OSTREL_KDE_PLUGIN names (a
// package's); the program it runs is the one installed beside it.
#include <KIO/ThumbnailCreator>
#include <KPluginFactory>
#include <KPluginMetaData>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

QString pluginPath() {
  const QByteArray given = qgetenv("OSTREL_KDE_PLUGIN");
  return QFileInfo(given.isEmpty() ? QStringLiteral(OSTREL_KDE_STAGED_PLUGIN) : QFile::decodeName(given))
      .absoluteFilePath();
}

// The prefix the plugin is installed under; empty if it is not in its
// place there.
QString prefixOf(const QString& plugin) {
  const QString suffix = QStringLiteral("/" OSTREL_KDE_PLUGIN_DIR);
  const QString folder = QFileInfo(plugin).absolutePath();
  return folder.endsWith(suffix) ? folder.chopped(suffix.size()) : QString();
}

// Loads the plugin at an absolute path (a relative one is not found).
std::unique_ptr<KIO::ThumbnailCreator> load(const QString& path) {
  const KPluginMetaData metaData(path);
  auto result = KPluginFactory::instantiatePlugin<KIO::ThumbnailCreator>(metaData);
  if (!result) {
    qWarning() << path << result.errorString;
    return nullptr;
  }
  return std::unique_ptr<KIO::ThumbnailCreator>(result.plugin);
}

KIO::ThumbnailResult thumbnail(KIO::ThumbnailCreator& creator, const QUrl& url, QSize size) {
  return creator.create(KIO::ThumbnailRequest(url, size, QStringLiteral("application/x-ostrel-document"),
                                              1.0, 0.0f));
}

}  // namespace

class ThumbnailCreatorTest : public QObject {
  Q_OBJECT
  // The plugin's QDir::tempPath(), empty between calls.
  QTemporaryDir temp_;
  QTemporaryDir work_;
  const QString plugin_ = pluginPath();
  std::unique_ptr<KIO::ThumbnailCreator> creator_;

  void checkTempEmpty() {
    const QStringList left = QDir(temp_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    QVERIFY2(left.isEmpty(), qPrintable(left.join(u' ')));
  }

 private Q_SLOTS:
  void initTestCase() {
    QVERIFY(temp_.isValid() && work_.isValid());
    qputenv("TMPDIR", QFile::encodeName(temp_.path()));
    QCOMPARE(QDir::tempPath(), QDir(temp_.path()).canonicalPath());
    QVERIFY2(!prefixOf(plugin_).isEmpty(), qPrintable(plugin_));
    creator_ = load(plugin_);
    QVERIFY(creator_);
  }

  void metaData() {
    const KPluginMetaData metaData(plugin_);
    QCOMPARE(metaData.mimeTypes(), QStringList({QStringLiteral("application/x-ostrel-document"),
                                                QStringLiteral("application/x-ostrel-package")}));
    // Cached, or the worker would run the program on every repaint.
    QCOMPARE(metaData.rawData().value(QStringLiteral("CacheThumbnail")).toBool(), true);
    // Read as KIO reads it, a string: a number would read as no version, and
    // raising it would never discard stale cached thumbnails.
    QCOMPARE(metaData.value(QStringLiteral("ThumbnailerVersion")), QStringLiteral("1"));
  }

  // The plugin and the thumbnailer entry installed with it have one id, so
  // that a saved Dolphin preview list that enables one enables the other;
  // and they serve the same types.
  void sameIdAsTheEntry() {
    const QString entry = prefixOf(plugin_) + QStringLiteral("/" OSTREL_DATADIR "/thumbnailers/") +
                          KPluginMetaData(plugin_).pluginId() + QStringLiteral(".thumbnailer");
    QVERIFY2(QFileInfo::exists(entry), qPrintable(entry));
    QCOMPARE(KPluginMetaData(plugin_).pluginId(), QStringLiteral("ostrel"));
    // Read by hand: QSettings takes the ';' that separates the types for a
    // comment.
    QFile file(entry);
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    QStringList types;
    for (const QByteArray& line : file.readAll().split('\n')) {
      if (line.startsWith("MimeType=")) {
        types = QString::fromUtf8(line.mid(9)).split(u';', Qt::SkipEmptyParts);
      }
    }
    types.sort();
    QCOMPARE(types, KPluginMetaData(plugin_).mimeTypes());
  }

  void samples_data() {
    QTest::addColumn<QString>("document");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QColor>("background");
    // The backgrounds tools/make_sample.py wrote.
    const QColor single(0xdc, 0xe6, 0xf0);
    const QColor package(0xc8, 0xe0, 0xb0);
    for (int edge : {128, 256, 512, 1024}) {
      QTest::addRow("single-stream %d", edge) << "sample.ostrel" << QSize(edge, edge) << single;
      QTest::addRow("package %d", edge) << "sample-package.ostrel" << QSize(edge, edge) << package;
    }
    // A box that is not square is filled exactly too.
    QTest::addRow("single-stream 300x100") << "sample.ostrel" << QSize(300, 100) << single;
  }

  void samples() {
    QFETCH(QString, document);
    QFETCH(QSize, size);
    QFETCH(QColor, background);
    const QUrl url = QUrl::fromLocalFile(QStringLiteral(OSTREL_SAMPLES "/") + document);
    const KIO::ThumbnailResult result = thumbnail(*creator_, url, size);
    QVERIFY(result.isValid());
    const QImage image = result.image();
    QCOMPARE(image.size(), size);
    for (QPoint corner : {QPoint(0, 0), QPoint(size.width() - 1, 0), QPoint(0, size.height() - 1),
                          QPoint(size.width() - 1, size.height() - 1)}) {
      QCOMPARE(image.pixelColor(corner), background);
    }
    // The preview is drawn over the background, not just the background.
    QVERIFY(image.pixelColor(size.width() / 2, size.height() / 2) != background);
    checkTempEmpty();
  }

  void failures_data() {
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<QSize>("size");
    const QString sample = QStringLiteral(OSTREL_SAMPLES "/sample.ostrel");
    QTest::addRow("not a document") << QUrl::fromLocalFile(QStringLiteral(OSTREL_SAMPLES "/../README.md"))
                                    << QSize(128, 128);
    QTest::addRow("missing file") << QUrl::fromLocalFile(work_.filePath(QStringLiteral("missing.ostrel")))
                                  << QSize(128, 128);
    QTest::addRow("folder") << QUrl::fromLocalFile(QStringLiteral(OSTREL_SAMPLES)) << QSize(128, 128);
    // The worker hands over local files only; nothing is downloaded here.
    QTest::addRow("remote") << QUrl(QStringLiteral("https://example.org/sample.ostrel")) << QSize(128, 128);
    QTest::addRow("empty box") << QUrl::fromLocalFile(sample) << QSize(0, 128);
    // Never loaded into the worker, which lives on after this document.
    QTest::addRow("huge box") << QUrl::fromLocalFile(sample) << QSize(4097, 128);
  }

  void failures() {
    QFETCH(QUrl, url);
    QFETCH(QSize, size);
    const KIO::ThumbnailResult result = thumbnail(*creator_, url, size);
    QVERIFY(!result.isValid());
    QVERIFY(result.image().isNull());
    checkTempEmpty();
  }

  // A document named like an option, with quotes and spaces, reaches the
  // program as one argument.
  void awkwardName() {
    const QString path = work_.filePath(QStringLiteral("-rapport \"final\" d'été; $(true).ostrel"));
    QVERIFY(QFile::copy(QStringLiteral(OSTREL_SAMPLES "/sample.ostrel"), path));
    const KIO::ThumbnailResult result = thumbnail(*creator_, QUrl::fromLocalFile(path), QSize(256, 256));
    QVERIFY(result.isValid());
    QCOMPARE(result.image().size(), QSize(256, 256));
    checkTempEmpty();
  }

  // The module copied under a prefix of its own in the work folder, with
  // `program` (empty: none) as the program installed beside it.
  QString installElsewhere(const QString& name, const QString& program) {
    const QString prefix = work_.filePath(name);
    const QString plugin = prefix + QStringLiteral("/" OSTREL_KDE_PLUGIN_DIR "/") + QFileInfo(plugin_).fileName();
    if (!QDir().mkpath(QFileInfo(plugin).absolutePath()) || !QFile::copy(plugin_, plugin)) return {};
    if (!program.isEmpty()) {
      const QString installed =
          QDir::cleanPath(QFileInfo(plugin).absolutePath() + QStringLiteral("/" OSTREL_KDE_PROGRAM_FROM_PLUGIN));
      if (!QDir().mkpath(QFileInfo(installed).absolutePath()) || !QFile::copy(program, installed)) return {};
    }
    return plugin;
  }

  // A program that never ends is killed after the time-out, and its
  // temporary folder still goes.
  void stuckProgram() {
    const QString plugin = installElsewhere(QStringLiteral("stuck"), QStringLiteral(OSTREL_STUCK_PROGRAM));
    QVERIFY(!plugin.isEmpty());
    const auto stuck = load(plugin);
    QVERIFY(stuck);
    QElapsedTimer timer;
    timer.start();
    const KIO::ThumbnailResult result =
        thumbnail(*stuck, QUrl::fromLocalFile(QStringLiteral(OSTREL_SAMPLES "/sample.ostrel")), QSize(128, 128));
    QVERIFY(!result.isValid());
    QVERIFY2(timer.elapsed() < 30000, "the program was not stopped at the time-out");
    checkTempEmpty();
  }

  // A program that is not installed beside the plugin: the plugin runs
  // no other.
  void missingProgram() {
    const QString plugin = installElsewhere(QStringLiteral("missing"), QString());
    QVERIFY(!plugin.isEmpty());
    const auto missing = load(plugin);
    QVERIFY(missing);
    const KIO::ThumbnailResult result =
        thumbnail(*missing, QUrl::fromLocalFile(QStringLiteral(OSTREL_SAMPLES "/sample.ostrel")), QSize(128, 128));
    QVERIFY(!result.isValid());
    checkTempEmpty();
  }
};

QTEST_GUILESS_MAIN(ThumbnailCreatorTest)
#include "thumbnail_creator_test.moc"
