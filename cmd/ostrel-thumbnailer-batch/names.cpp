/*
 * Turns file names into text for a terminal, into cache entry names, and into folder and last
 * part. For the cache the steps form a chain: AbsolutePath cleans the path, FileUri escapes it and
 * CacheName hashes the result, so one differing byte early on leads to another entry. The work is
 * on strings alone; neither links nor the existence of a file is looked at.
 */
#include "names.hpp"

#include <nettle/md5.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::batch {
namespace {

void appendHex(std::string& out, uint8_t byte) {
  char hex[5];
  std::snprintf(hex, sizeof hex, "\\x%02X", byte);
  out += hex;
}

// The length of the UTF-8 sequence at `s` (1 to 4), or 0 when the bytes
// there are not one: overlong forms, surrogates and values past U+10FFFF
// count as invalid, as they do for a terminal.
size_t utf8Length(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  const uint8_t lead = b(0);
  if (lead < 0x80) return 1;
  size_t n;
  // Narrowing the second byte shuts out the invalid forms: E0 80 80 is overlong and fails because
  // E0 needs at least A0, and ED A0 80, a surrogate, fails because ED allows at most 9F.
  uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The size is tested first, so a sequence cut off by the end of the name is never read past it.
  if (s.size() < n || b(1) < low || b(1) > high) return 0;
  for (size_t i = 2; i < n; ++i) {
    if (b(i) < 0x80 || b(i) > 0xBF) return 0;
  }
  return n;
}

}  // namespace

std::string Printable(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  while (!name.empty()) {
    const uint8_t c = static_cast<uint8_t>(name[0]);
    const size_t n = utf8Length(name);
    if (n == 0) {
      appendHex(out, c);
      // Drops a single byte and tries again at the next, so valid text after a bad byte still
      // shows.
      name.remove_prefix(1);
    } else if (n == 1 && (c < 0x20 || c == 0x7F || c == '\\')) {
      switch (c) {
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case 0x1B: out += "\\e"; break;
        case '\\': out += "\\\\"; break;
        default: appendHex(out, c); break;
      }
      name.remove_prefix(1);
    } else if (n == 2 && c == 0xC2 && static_cast<uint8_t>(name[1]) < 0xA0) {
      // U+0080 to U+009F: C1 controls, which some terminals obey (CSI).
      appendHex(out, c);
      appendHex(out, static_cast<uint8_t>(name[1]));
      name.remove_prefix(2);
    } else {
      out += name.substr(0, n);
      name.remove_prefix(n);
    }
  }
  return out;
}

// Collects components as views into both arguments and joins them at the end. From "/home/a", the
// path "../b//./c" gives "/home/b/c".
std::string AbsolutePath(std::string_view cwd, std::string_view path) {
  std::vector<std::string_view> parts;
  const auto add = [&parts](std::string_view text) {
    while (!text.empty()) {
      const size_t slash = text.find('/');
      const std::string_view part = text.substr(0, slash);
      text = slash == std::string_view::npos ? std::string_view{} : text.substr(slash + 1);
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        // At the root there is nothing to take off, so "/../x" becomes "/x".
        if (!parts.empty()) parts.pop_back();
        continue;
      }
      parts.push_back(part);
    }
  };
  if (path.empty() || path[0] != '/') add(cwd);
  add(path);
  std::string out;
  for (std::string_view part : parts) {
    out += '/';
    out += part;
  }
  return out.empty() ? "/" : out;
}

std::string FileUri(std::string_view absolutePath) {
  static constexpr std::string_view kKept = "-._~!$&'()*+,=:@/";
  std::string uri = "file://";
  for (char ch : absolutePath) {
    const uint8_t c = static_cast<uint8_t>(ch);
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum || kKept.find(ch) != std::string_view::npos) {
      uri += ch;
    } else {
      // Room for the percent sign, two digits and the closing NUL: a space becomes "%20".
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      uri += hex;
    }
  }
  return uri;
}

std::string CacheName(std::string_view uri) {
  md5_ctx ctx;
  md5_init(&ctx);
  md5_update(&ctx, uri.size(), reinterpret_cast<const uint8_t*>(uri.data()));
  uint8_t digest[MD5_DIGEST_SIZE];
  md5_digest(&ctx, sizeof digest, digest);
  std::string name;
  for (uint8_t byte : digest) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", byte);
    name += hex;
  }
  return name + ".png";
}

// "a/b/" gives "a/", "a/" and "b"; "x" gives ".", "" and "x". A path of slashes alone gives the
// root with "." as its name.
SplitPath Split(std::string_view path) {
  // Trailing slashes belong to no part ("a/b/" names b).
  size_t end = path.find_last_not_of('/');
  if (end == std::string_view::npos) return {"/", "/", "."};
  const std::string_view trimmed = path.substr(0, end + 1);
  const size_t slash = trimmed.rfind('/');
  if (slash == std::string_view::npos) return {".", "", std::string(trimmed)};
  const std::string_view folder = trimmed.substr(0, slash + 1);
  return {std::string(folder), std::string(folder), std::string(trimmed.substr(slash + 1))};
}

}  // namespace ostrel::batch
