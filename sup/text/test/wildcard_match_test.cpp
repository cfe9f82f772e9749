/*
 * Runs wildcard lists through SvcCheckMatch, which returns 0 for a match and 28 for none. Three
 * tests fill a table of Case rows for Check, which calls the matcher once per row; the two
 * long-text tests call it directly. Kind 0 is case-sensitive, 5 ignores case, and 1 ignores case
 * and adds file-name rules.
 */
#include <gtest/gtest.h>

#include <string>

#include "sup/text/runtime_string.h"

namespace {

struct Case {
  uint32_t kind;
  const char* patterns;
  const char* name;
  // The expected verdict, not a status: Check turns true into 0 and false into 28.
  bool matches;
};

void Check(const Case* cases, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const Case& c = cases[i];
    // A failed EXPECT lets later rows run. All rows fail at this same place, so the streamed text
    // is what identifies the row.
    EXPECT_EQ(SvcCheckMatch(c.kind, c.patterns, c.name), c.matches ? 0u : 28u)
        << "kind " << c.kind << " patterns \"" << c.patterns << "\" name \"" << c.name << "\"";
  }
}

// An escaped semicolon does not split the list: a\;b is one pattern for the name a;b, so "a" alone
// fails.
TEST(WildcardMatch, PatternListsAndCase) {
  const Case cases[] = {
      {1, "*.txt;*.doc", "report.DOC", true},
      {0, "*.txt;*.doc", "report.DOC", false},
      {0, "*.txt;*.doc", "report.doc", true},
      {5, "CRITICAL;MEM*", "memory_info", true},
      {5, "CRITICAL;MEM*", "resource", false},
      {0, "", "x", false},
      {5, "", "x", false},
      {0, "", "", true},  // the whole list equals the name
      {0, "a\\;b", "a;b", true},
      {0, "a\\;b", "a", false},
      {5, "a/;b", "A;B", true},
      {0, "x;;y", "y", true},
      {0, "exact", "exact", true},
      {0, "Exact", "exact", false},
      {5, "Exact", "eXACT", true},
      {7, "a*", "abc", true},  // any other kind is case-sensitive
      {7, "A*", "abc", false},
  };
  Check(cases, sizeof cases / sizeof cases[0]);
}

// Escapes are read twice, by the list split and then by the matcher. The literal "\\\\*" is \\* in
// memory; the split leaves \*, which matches only a star.
TEST(WildcardMatch, StarQuestionAndClasses) {
  const Case cases[] = {
      {0, "*", "", true},
      {0, "*", "anything", true},
      {0, "a**b", "ab", true},
      {0, "a*b", "axxbyb", true},
      {0, "a*b", "axxbyc", false},
      {0, "?", "", false},
      {0, "?", "x", true},
      {0, "??", "x", false},
      {0, "a?c",
       "a\xC3\xA9"
       "c",
       true},  // "?" takes one whole character
      {0, "*?", "", false},
      {0, "*?", "z", true},
      {0, "[abc]x", "bx", true},
      {0, "[abc]x", "dx", false},
      {0, "[a-c]", "b", true},
      {0, "[a-c]", "d", false},
      {0, "[^a-c]", "d", true},
      {0, "[!a-c]", "a", false},
      {0, "[a-]", "-", true},
      {0, "[a-]", "b", false},
      {0, "[\\\\]]", "]", true},  // an escape inside a class
      {0, "[\\\\]]", "\\", false},
      {0, "[ab", "a", false},   // not closed
      {0, "a[b]", "a", false},  // meets the end of the name
      {0, "\\*", "x", true},    // the list's own escape is used up by the split
      {0, "\\\\*", "*", true},  // the doubled escape leaves one escape
      {0, "\\\\*", "x", false},
      {0, "*.c", "main.c", true},
      {0, "*.c", "main.cpp", false},
      {0, "*x*y*z", "axbyczz", true},
  };
  Check(cases, sizeof cases / sizeof cases[0]);
}

// A name without a dot matches as if one ended it: "data" meets "data.*" with the dot matched and
// the star empty.
TEST(WildcardMatch, FileNameRules) {
  const Case cases[] = {
      {1, "*.txt", "notes.txt", true},
      {1, "*.txt", "a.b.txt", false},  // a star stops at the first dot
      {1, "*", "readme", true},
      {1, "*.*", "readme", true},
      {1, "readme", "README", true},
      {1, "*.*", "a.b", true},
      {1, "file?", "file", true},  // "?" does not take the added dot
      {1, "file?", "file1", true},
      {1, "file?.txt", "file.txt", true},
      {1, "*?", "x", true},
      {1, "a//*", "A*", true},  // "/" escapes in file-name mode
      {1, "a//*", "abc", false},
      {1, "*.TXT", "NOTES.txt", true},
      {1, "[a-c]*.log", "Beta.LOG", true},
      {1, "data.*", "data", true},
  };
  Check(cases, sizeof cases / sizeof cases[0]);
}

// The first two names differ only in character 401, so both results hold only if the end of the
// name is read.
TEST(WildcardMatch, LongNamesAreMatchedWhole) {
  std::string name(400, 'a');
  EXPECT_EQ(SvcCheckMatch(0, "*b", (name + "b").c_str()), 0u);
  EXPECT_EQ(SvcCheckMatch(0, "*b", (name + "c").c_str()), 28u);
  EXPECT_EQ(SvcCheckMatch(1, "*.log", (name + ".log").c_str()), 0u);
}

TEST(WildcardMatch, PatternsBeyond256BytesAreCut) {
  std::string pattern(300, 'a');
  // The name has 256 letters and the pattern 300, so they match only because the pattern is cut to
  // 256.
  EXPECT_EQ(SvcCheckMatch(0, (pattern + ";x").c_str(), std::string(256, 'a').c_str()), 0u);
}

}  // namespace
