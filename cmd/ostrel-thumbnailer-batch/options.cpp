/*
 * Turns the command line into an Options value or one sentence saying what is wrong with it.
 * ParseOptions walks the arguments once, handing sizes, counts and seconds to small parsers that
 * check their ranges, and stops at the first error. Rules between options, such as --output
 * against --cache, are checked after the walk, so the order of the arguments does not matter to
 * them.
 */
#include "options.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "driver.hpp"

namespace ostrel::batch {
namespace {

// The side of a thumbnail the pipeline makes in one process: the canvas
// limit bounds the product, this keeps either side sane on its own.
constexpr int64_t kMaxSide = 16384;

std::expected<void, std::string> parseSize(std::string_view text, Options& options) {
  const auto pieces = cli::splitSize(text);
  const auto width = pieces.size() == 2 ? cli::parseDecimal(pieces[0]) : std::nullopt;
  const auto height = pieces.size() == 2 ? cli::parseDecimal(pieces[1]) : std::nullopt;
  // Both sides are checked before either is stored, so a bad size leaves the options as they were.
  if (!width || !height || *width < 1 || *height < 1 || *width > kMaxSide ||
      *height > kMaxSide) {
    return std::unexpected("invalid size '" + std::string(text) +
                           "': expected WIDTHxHEIGHT, each from 1 to 16384 (e.g. 256x256)");
  }
  options.width = *width;
  options.height = *height;
  return {};
}

std::optional<int64_t> parseCount(std::string_view text, int64_t max) {
  // A sign is refused here, so "+4" is no count even though it names a number in range.
  if (text.empty() || text[0] == '+' || text[0] == '-') return std::nullopt;
  const auto value = cli::parseDecimal(text);
  if (!value || *value < 1 || *value > max) return std::nullopt;
  return value;
}

// Seconds as "S" or "S.F" (up to three decimals), from 0.001 to a day, in
// milliseconds.
std::optional<int64_t> parseSeconds(std::string_view text) {
  const size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? "" : text.substr(point + 1);
  if (point != std::string_view::npos && (fraction.empty() || fraction.size() > 3)) {
    return std::nullopt;
  }
  // An empty whole part is read as 0 when a fraction follows: ".5" is 500 ms.
  const auto seconds = whole.empty() && !fraction.empty() ? std::optional<int64_t>(0)
                                                          : parseCount(whole, 86400);
  // parseCount refuses 0, so "0.5" has to be let through here. A plain "0" still fails.
  if (!seconds && !(whole == "0" && !fraction.empty())) return std::nullopt;
  int64_t ms = (seconds ? *seconds : 0) * 1000;
  int64_t scale = 100;
  // The first decimal counts 100 ms, the next 10, the third 1: "1.25" is 1000 + 200 + 50 = 1250.
  for (char c : fraction) {
    if (c < '0' || c > '9') return std::nullopt;
    ms += (c - '0') * scale;
    scale /= 10;
  }
  // Checked again on the sum: "0.000" is too small, and "86400.5" passes the whole-second limit
  // but not this one.
  if (ms < 1 || ms > int64_t{86400} * 1000) return std::nullopt;
  return ms;
}

}  // namespace

std::expected<Options, std::string> ParseOptions(int argc, const char* const* argv) {
  Options options;
  bool sizeGiven = false;
  bool outputGiven = false;
  bool cacheGiven = false;
  bool optionsEnd = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // A lone "-" and an empty argument are too short to be options and are taken as paths, as is
    // everything after "--".
    if (optionsEnd || arg.size() < 2 || arg[0] != '-') {
      options.paths.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnd = true;
      continue;
    }
    std::string_view name = arg;
    std::optional<std::string_view> inlineValue;
    // Just long options take "=": "--jobs=4" is split, while "-j=4" stays whole and is unknown.
    if (const size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      inlineValue = arg.substr(eq + 1);
    }
    // Takes the text after "=" or else the next argument, even one that starts with a dash. It
    // moves `i` on, so call it once for each option.
    const auto value = [&]() -> std::expected<std::string_view, std::string> {
      if (inlineValue) return *inlineValue;
      if (i + 1 >= argc) return std::unexpected("option " + std::string(name) + " needs a value");
      return std::string_view(argv[++i]);
    };
    const auto flag = [&](bool& field) -> std::expected<void, std::string> {
      if (inlineValue) return std::unexpected("option " + std::string(name) + " takes no value");
      field = true;
      return {};
    };
    // Starts out as success, so branches that return their own errors need not set it.
    std::expected<void, std::string> done;
    if (name == "--size") {
      auto text = value();
      if (!text) return std::unexpected(text.error());
      done = parseSize(*text, options);
      sizeGiven = true;
    } else if (name == "--output") {
      auto text = value();
      if (!text) return std::unexpected(text.error());
      if (text->empty()) return std::unexpected("--output needs a folder");
      options.outputDir = *text;
      outputGiven = true;
    } else if (name == "--cache") {
      done = flag(cacheGiven);
    } else if (name == "--jobs" || name == "-j") {
      auto text = value();
      if (!text) return std::unexpected(text.error());
      const auto jobs = parseCount(*text, 1024);
      if (!jobs) return std::unexpected("invalid --jobs '" + std::string(*text) + "': from 1 to 1024");
      options.jobs = static_cast<unsigned>(*jobs);
    } else if (name == "--timeout") {
      auto text = value();
      if (!text) return std::unexpected(text.error());
      const auto ms = parseSeconds(*text);
      if (!ms) {
        return std::unexpected("invalid --timeout '" + std::string(*text) +
                               "': seconds from 0.001 to 86400");
      }
      options.timeoutMs = *ms;
    } else if (name == "--files0-from") {
      auto text = value();
      if (!text) return std::unexpected(text.error());
      if (text->empty()) return std::unexpected("--files0-from needs a file, or - for standard input");
      options.files0From = *text;
    } else if (name == "--dry-run" || name == "-n") {
      done = flag(options.dryRun);
    } else if (name == "--follow" || name == "-L") {
      done = flag(options.follow);
    } else if (name == "--summary") {
      done = flag(options.summary);
    } else if (name == "--help" || name == "-h") {
      done = flag(options.help);
    } else {
      return std::unexpected("unknown option '" + std::string(arg) + "'");
    }
    if (!done) return std::unexpected(done.error());
  }
  if (outputGiven && cacheGiven) return std::unexpected("--output and --cache exclude each other");
  if (outputGiven) options.destination = Destination::Output;
  if (cacheGiven) {
    options.destination = Destination::Cache;
    // The last test but one is zero for powers of two alone: 384 is a multiple of 128, but 384 &
    // 383 is 256, so it is refused. Without --size the default is not checked here.
    if (sizeGiven && (options.width != options.height || options.width % 128 != 0 ||
                      (options.width & (options.width - 1)) != 0 || options.width > 1024)) {
      return std::unexpected("--cache takes a square size of 128, 256, 512 or 1024");
    }
  }
  if (!options.files0From.empty() && !options.paths.empty()) {
    return std::unexpected("paths on the command line and --files0-from exclude each other");
  }
  // Asking for help needs no paths. An empty list read through --files0-from is no error either,
  // as its names are not known yet.
  if (!options.help && options.files0From.empty() && options.paths.empty()) {
    return std::unexpected("no paths given (name files or folders, or --files0-from FILE)");
  }
  return options;
}

}  // namespace ostrel::batch
