#include "names.hpp"

#include <gtest/gtest.h>

#include <string>

#include "cache.hpp"
#include "recognise.hpp"

namespace ostrel::batch {
namespace {

struct PrintCase {
  std::string name;
  std::string printed;
};

// A name reaches the terminal only through Printable: an escape sequence
// or a newline left in would move the cursor or forge a line, and a
// malformed UTF-8 sequence would swallow the bytes after it.
TEST(Printable, MakesEveryControlAndInvalidByteVisible) {
  const PrintCase cases[] = {
      {"plain name.ostrel", "plain name.ostrel"},
      {"été ünï €𝄞.ostrel", "été ünï €𝄞.ostrel"},
      {"new\nline", "new\\nline"},
      {"tab\there\rcr", "tab\\there\\rcr"},
      {"\x1b[31mred\x1b[0m", "\\e[31mred\\e[0m"},
      {"bell\a del\x7f", "bell\\x07 del\\x7F"},
      {"back\\slash", "back\\\\slash"},
      {"c1 \xc2\x9b" "31m csi", "c1 \\xC2\\x9B31m csi"},  // U+009B, the 8-bit CSI
      {"nbsp \xc2\xa0 kept", "nbsp \xc2\xa0 kept"},
      {"latin1 \xe9t\xe9", "latin1 \\xE9t\\xE9"},
      {"cut \xe2\x82", "cut \\xE2\\x82"},
      {"overlong \xc0\xaf", "overlong \\xC0\\xAF"},
      {"surrogate \xed\xa0\x80", "surrogate \\xED\\xA0\\x80"},
      {"past max \xf4\x90\x80\x80", "past max \\xF4\\x90\\x80\\x80"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
  };
  for (const PrintCase& c : cases) EXPECT_EQ(Printable(c.name), c.printed) << c.printed;
}

struct PathCase {
  const char* cwd;
  const char* path;
  const char* absolute;
};

TEST(AbsolutePath, CleansAsGLibDoes) {
  const PathCase cases[] = {
      {"/home/u", "docs/a.ostrel", "/home/u/docs/a.ostrel"},
      {"/home/u", "./docs//a.ostrel", "/home/u/docs/a.ostrel"},
      {"/home/u", "../v/a", "/home/v/a"},
      {"/home/u", "/abs/./x/../y", "/abs/y"},
      {"/", "../../a", "/a"},
      {"/home/u", "-leading dash", "/home/u/-leading dash"},
  };
  for (const PathCase& c : cases) EXPECT_EQ(AbsolutePath(c.cwd, c.path), c.absolute) << c.path;
}

// The URIs are what GLib's g_filename_to_uri gives (GNOME and XFCE look
// entries up by them); the MD5 is the thumbnail standard's own example.
TEST(CacheNames, FollowTheStandardAndGLib) {
  EXPECT_EQ(FileUri("/home/jens/photos/me.png"), "file:///home/jens/photos/me.png");
  EXPECT_EQ(CacheName("file:///home/jens/photos/me.png"), "c6ee772d9e49320e97ec29a7eb5b1697.png");
  // Every printable ASCII character, as GLib 2.74 escapes it.
  std::string ascii = "/";
  for (char c = ' '; c <= '~'; ++c) {
    if (c != '/') ascii += c;
  }
  EXPECT_EQ(FileUri(ascii),
            "file:///%20!%22%23$%25&'()*+,-.0123456789:%3B%3C=%3E%3F@ABCDEFGHIJKLMNOPQRSTUVWXYZ"
            "%5B%5C%5D%5E_%60abcdefghijklmnopqrstuvwxyz%7B%7C%7D~");
  EXPECT_EQ(FileUri("/a/\xc3\xa9\x01\x7f\xff"), "file:///a/%C3%A9%01%7F%FF");
}

struct HeadCase {
  const char* what;
  std::string head;
  bool document;
};

std::string at(size_t offset, std::string_view text, std::string start = "QZ") {
  start.resize(offset, 'x');
  return start + std::string(text);
}

TEST(IsDocument, TakesWhatTheMimeTypesTake) {
  using namespace std::string_literals;
  const std::string utf16 = "D\0O\0C\0U\0M\0E\0N\0T\0_\0I\0M\0A\0G\0E\0"s;
  const HeadCase cases[] = {
      {"marker right after the header", at(12, "DOCUMENT_IMAGE"), true},
      {"marker inside the header", at(11, "DOCUMENT_IMAGE"), false},
      {"marker at the last offset", at(8192, "DOCUMENT_IMAGE"), true},
      {"marker one past it", at(8193, "DOCUMENT_IMAGE"), false},
      {"UTF-16LE marker at the last offset", at(8192, utf16), true},
      {"marker cut by the end of the file", at(100, "DOCUMENT_IMAG"), false},
      {"no QZ", at(12, "DOCUMENT_IMAGE", "ZQ"), false},
      {"package, SysInfo first", at(30, "SysInfo", "PK\3\4"), true},
      {"package, Preview first", at(30, "Preview", "PK\3\4"), true},
      {"package, longer name", at(30, "SysInfo.xml", "PK\3\4"), true},
      {"plain ZIP", at(30, "member.txt", "PK\3\4"), false},
      {"name one byte late", at(31, "SysInfo", "PK\3\4"), false},
      {"empty file", "", false},
      {"just QZ", "QZ", false},
  };
  for (const HeadCase& c : cases) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(c.head.data());
    EXPECT_EQ(IsDocument({bytes, c.head.size()}), c.document) << c.what;
  }
}

std::string chunk(std::string_view type, std::string_view data) {
  std::string out(4, '\0');
  out[0] = static_cast<char>(data.size() >> 24);
  out[1] = static_cast<char>(data.size() >> 16);
  out[2] = static_cast<char>(data.size() >> 8);
  out[3] = static_cast<char>(data.size());
  return out + std::string(type) + std::string(data) + "CRC!";
}

// A fresh entry is one whose text names this document at its mtime; what
// comes after the pixels, or a chunk running past the bytes read, is not
// read as such.
TEST(ReadEntryText, ReadsTheFieldsBeforeThePixelsOnly) {
  using namespace std::string_literals;
  const std::string sig = "\x89PNG\r\n\x1a\n";
  const std::string ihdr = chunk("IHDR", std::string(13, '\0'));
  const auto read = [](const std::string& file) {
    return ReadEntryText({reinterpret_cast<const uint8_t*>(file.data()), file.size()});
  };
  const EntryText both = read(sig + ihdr + chunk("tEXt", "Thumb::URI\0file:///a"s) +
                              chunk("tEXt", "Thumb::MTime\0" "123"s) + chunk("IDAT", "x"));
  EXPECT_EQ(both.uri, "file:///a");
  EXPECT_EQ(both.mtime, "123");
  const EntryText late = read(sig + ihdr + chunk("IDAT", "x") + chunk("tEXt", "Thumb::MTime\0" "123"s));
  EXPECT_FALSE(late.mtime);
  std::string cut = sig + ihdr + chunk("tEXt", "Thumb::MTime\0" "123"s);
  cut.resize(cut.size() - 6);
  EXPECT_FALSE(read(cut).mtime);
  EXPECT_FALSE(read("GIF89a" + ihdr + chunk("tEXt", "Thumb::MTime\0" "123"s)).mtime);
  EXPECT_FALSE(read(sig + chunk("tEXt", "Thumb::MTime")).mtime);  // no NUL: no field
}

}  // namespace
}  // namespace ostrel::batch
