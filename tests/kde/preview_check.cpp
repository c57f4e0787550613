// Has KIO thumbnail documents as Dolphin does: a preview job restricted to
// the installed plugin, run through the system's thumbnail worker, at every
// thumbnail size, each on an empty thumbnail cache. Checks each picture's
// size and corner colours, and that a broken document fails.
// With --from-batch BATCH, the cache is filled by `BATCH --cache` first, and
// KIO must serve every thumbnail from it: no file of the cache changes, so
// the plugin never ran.
//
// Usage: kde_preview_check [--from-batch BATCH] DOCUMENT RRGGBB [...]
// RRGGBB: the document's background colour, expected at the corners, or
// "fail" for a document the plugin must refuse.
#include <KFileItem>
#include <KIO/PreviewJob>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QStandardPaths>
#include <QUrl>

#include <cstdio>
#include <map>
#include <vector>

namespace {

struct Document {
  QString path;
  QColor background;  // invalid: must fail
};

bool checkPicture(const Document& doc, int edge, const QImage& image) {
  if (image.size() != QSize(edge, edge)) {
    std::fprintf(stderr, "FAIL: %s at %d: %dx%d\n", qPrintable(doc.path), edge, image.width(),
                 image.height());
    return false;
  }
  for (QPoint corner : {QPoint(0, 0), QPoint(edge - 1, 0), QPoint(0, edge - 1), QPoint(edge - 1, edge - 1)}) {
    if (image.pixelColor(corner) != doc.background) {
      std::fprintf(stderr, "FAIL: %s at %d: corner (%d,%d) is %s, expected %s\n", qPrintable(doc.path), edge,
                   corner.x(), corner.y(), qPrintable(image.pixelColor(corner).name()),
                   qPrintable(doc.background.name()));
      return false;
    }
  }
  return true;
}

// Every file under `folder` with its inode, size and modification time: a
// thumbnail KIO makes is saved as a new file.
std::map<QString, QString> fingerprints(const QString& folder) {
  std::map<QString, QString> out;
  QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QFileInfo info(it.next());
    out[info.filePath()] = QString::number(info.size()) + u' ' +
                           QString::number(info.lastModified().toMSecsSinceEpoch()) + u' ' +
                           QString::number(info.birthTime().toMSecsSinceEpoch());
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  QStringList args = app.arguments().mid(1);
  QString batch;
  if (args.size() >= 2 && args[0] == QLatin1String("--from-batch")) {
    batch = args[1];
    args = args.mid(2);
  }
  if (args.isEmpty() || args.size() % 2 != 0) {
    std::fprintf(stderr, "Usage: kde_preview_check [--from-batch BATCH] DOCUMENT RRGGBB|fail [...]\n");
    return 2;
  }
  std::vector<Document> docs;
  KFileItemList items;
  for (int i = 0; i < args.size(); i += 2) {
    const QString path = QDir(args[i]).absolutePath();
    docs.push_back({path, args[i + 1] == QLatin1String("fail") ? QColor() : QColor(u'#' + args[i + 1])});
    items.append(KFileItem(QUrl::fromLocalFile(path)));
  }
  // A cached thumbnail comes back without running the plugin.
  const QString cache =
      QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/thumbnails");

  // The id of the plugin and of the thumbnailer entry alike: KIO 6 runs the
  // entry itself where no plugin covers its types.
  const QStringList plugins{QStringLiteral("ostrel")};
  // One of them, never both in Dolphin's list.
  if (const auto listed = KIO::PreviewJob::availablePlugins().count(plugins[0]); listed != 1) {
    std::fprintf(stderr, "FAIL: %s is listed %lld times among the plugins\n", qPrintable(plugins[0]),
                 static_cast<long long>(listed));
    return 1;
  }
  // Dolphin falls back to these while its preview settings were never
  // saved: the plugin is on by default when it is among them.
  if (!KIO::PreviewJob::defaultPlugins().contains(plugins[0])) {
    std::fprintf(stderr, "FAIL: %s is not among the default plugins: %s\n", qPrintable(plugins[0]),
                 qPrintable(KIO::PreviewJob::defaultPlugins().join(u' ')));
    return 1;
  }
  std::printf("ok: KDE enables %s by default\n", qPrintable(plugins[0]));
  bool ok = true;
  for (int edge : {128, 256, 512, 1024}) {
    QDir(cache).removeRecursively();
    std::map<QString, QString> filled;
    if (!batch.isEmpty()) {
      QStringList batchArgs{QStringLiteral("--cache"), QStringLiteral("--size"),
                            QStringLiteral("%1x%1").arg(edge), QStringLiteral("--")};
      for (const Document& doc : docs) batchArgs.append(doc.path);
      if (const int status = QProcess::execute(batch, batchArgs); status != 0) {
        std::fprintf(stderr, "FAIL: %s at %d: exit status %d\n", qPrintable(batch), edge, status);
        return 1;
      }
      filled = fingerprints(cache);
    }
    std::map<QString, QImage> got;
    QStringList failed;
    KIO::PreviewJob* job = KIO::filePreview(items, QSize(edge, edge), &plugins);
    QObject::connect(job, &KIO::PreviewJob::gotPreview, [&](const KFileItem& item, const QPixmap& pixmap) {
      got[item.localPath()] = pixmap.toImage();
    });
    QObject::connect(job, &KIO::PreviewJob::failed,
                     [&](const KFileItem& item) { failed.append(item.localPath()); });
    QEventLoop loop;
    QObject::connect(job, &KJob::result, &loop, &QEventLoop::quit);
    loop.exec();
    if (job->error() != 0) {
      std::fprintf(stderr, "FAIL: preview job at %d: %s\n", edge, qPrintable(job->errorString()));
      return 1;
    }
    for (const Document& doc : docs) {
      const auto it = got.find(doc.path);
      if (!doc.background.isValid()) {
        if (it != got.end() || !failed.contains(doc.path)) {
          std::fprintf(stderr, "FAIL: %s at %d: expected a failure\n", qPrintable(doc.path), edge);
          ok = false;
        } else {
          std::printf("ok: KDE %dx%d, refused: %s\n", edge, edge, qPrintable(doc.path));
        }
      } else if (it == got.end()) {
        std::fprintf(stderr, "FAIL: %s at %d: no thumbnail\n", qPrintable(doc.path), edge);
        ok = false;
      } else if (checkPicture(doc, edge, it->second)) {
        std::printf("ok: KDE %dx%d, %s: %s\n", edge, edge, qPrintable(KFileItem(QUrl::fromLocalFile(doc.path)).mimetype()),
                    qPrintable(doc.path));
      } else {
        ok = false;
      }
    }
    if (!batch.isEmpty()) {
      if (fingerprints(cache) != filled) {
        std::fprintf(stderr, "FAIL: at %d the cache changed: KIO made thumbnails the batch had made\n", edge);
        ok = false;
      } else {
        std::printf("ok: KDE %dx%d served from the batch's cache entries\n", edge, edge);
      }
    }
  }
  return ok ? 0 : 1;
}
