// Thumbnails of Ostrel documents for KDE's thumbnail worker. The plugin
// never decodes a document itself: the worker is long-lived and shared with
// other plugins, so a hostile document is left to the program, which
// confines and bounds itself and ends after one document. The plugin runs
// it on the local file into a private temporary folder and hands its PNG on.
#include <dlfcn.h>

#include <KIO/ThumbnailCreator>
#include <KPluginFactory>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLoggingCategory>
#include <QProcess>
#include <QSize>
#include <QTemporaryDir>
#include <QUrl>

namespace {

Q_LOGGING_CATEGORY(lcOstrel, "ostrel.thumbnail", QtWarningMsg)

// The program is the one installed beside this plugin, under the same
// prefix: the path from the plugin's folder to it is fixed at build time,
// so nothing in the environment chooses what the worker runs, and a build
// installed under another prefix runs its own program.
constexpr char kProgramFromPlugin[] = OSTREL_PROGRAM_FROM_PLUGIN;
constexpr int kTimeoutMs = OSTREL_TIMEOUT_MS;

// Empty when the plugin's own file cannot be told.
QString installedProgram() {
  static const char anchor = 0;
  Dl_info info{};
  if (dladdr(&anchor, &info) == 0 || info.dli_fname == nullptr) return {};
  const QString folder = QFileInfo(QFile::decodeName(info.dli_fname)).canonicalPath();
  if (folder.isEmpty()) return {};
  return QDir::cleanPath(folder + u'/' + QString::fromUtf8(kProgramFromPlugin));
}
// KDE asks for at most 1024 pixels a side, times the screen's scale; the
// picture is loaded into the worker, so nothing larger is asked for.
constexpr int kMaxEdge = 4096;

class OstrelThumbnailCreator : public KIO::ThumbnailCreator {
  Q_OBJECT
 public:
  OstrelThumbnailCreator(QObject* parent, const QVariantList& args)
      : KIO::ThumbnailCreator(parent, args), program_(installedProgram()) {}

  // The picture fills the requested box exactly, the preview centred on the
  // document's own background colour, as on every other desktop.
  KIO::ThumbnailResult create(const KIO::ThumbnailRequest& request) override {
    const QUrl url = request.url();
    const QSize size = request.targetSize();
    if (!url.isLocalFile() || size.width() < 1 || size.height() < 1 ||
        size.width() > kMaxEdge || size.height() > kMaxEdge) {
      return KIO::ThumbnailResult::fail();
    }
    if (program_.isEmpty()) {
      qCWarning(lcOstrel) << "cannot tell where the plugin is installed";
      return KIO::ThumbnailResult::fail();
    }
    // Removed with everything in it whatever happens below.
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/ostrel-thumbnail-XXXXXX"));
    if (!dir.isValid()) {
      qCWarning(lcOstrel) << "no temporary folder:" << dir.errorString();
      return KIO::ThumbnailResult::fail();
    }
    const QString output = dir.filePath(QStringLiteral("thumbnail.png"));

    QProcess process;
    process.setProgram(program_);
    process.setArguments({url.toLocalFile(), output,
                          QStringLiteral("%1x%2").arg(size.width()).arg(size.height())});
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForFinished(kTimeoutMs)) {
      qCWarning(lcOstrel).noquote() << program_ << process.errorString();
      process.kill();
      process.waitForFinished();
      return KIO::ThumbnailResult::fail();
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
      // The program's one log line says why; a document it refuses is common
      // enough to be only a debug message.
      qCDebug(lcOstrel).noquote() << process.readAllStandardError().trimmed();
      return KIO::ThumbnailResult::fail();
    }
    QImage image;
    if (!image.load(output, "PNG") || image.size() != size) {
      qCWarning(lcOstrel) << program_ << "wrote no picture of" << size;
      return KIO::ThumbnailResult::fail();
    }
    return KIO::ThumbnailResult::pass(image);
  }

 private:
  const QString program_;
};

}  // namespace

K_PLUGIN_CLASS_WITH_JSON(OstrelThumbnailCreator, "ostrel.json")

#include "ostrel_thumbnail_creator.moc"
