// File names as the batch prints them and as the thumbnail cache names them.
#pragma once

#include <string>
#include <string_view>

namespace ostrel::batch {

// The name with every byte that could move the cursor, colour the terminal
// or break a line made visible: control characters (C0, DEL and the C1
// range) as \n, \t, \e or \xHH, bytes that are not UTF-8 as \xHH, and the
// backslash as \\. Valid UTF-8 otherwise passes unchanged.
std::string Printable(std::string_view name);

// `path` made absolute against `cwd` (itself absolute) and cleaned as GLib
// cleans a path: repeated slashes and "." dropped, ".." taking off the
// component before it, without looking at the file system.
std::string AbsolutePath(std::string_view cwd, std::string_view path);

// "file://" and the absolute path, escaped as GLib's g_filename_to_uri
// escapes it (every byte but letters, digits and -._~!$&'()*+,=:@/ as %XX),
// so that the cache entry is the one GNOME and XFCE look up.
std::string FileUri(std::string_view absolutePath);

// The cache entry's file name: the MD5 of the URI in lower-case hex, ".png".
std::string CacheName(std::string_view uri);

// The dirname of a path as given, for opening ("." when it has none) and for
// printing ("" when it has none, else ending in '/'), and its last part.
struct SplitPath {
  std::string folder;
  std::string shown;
  std::string name;
};
SplitPath Split(std::string_view path);

}  // namespace ostrel::batch
