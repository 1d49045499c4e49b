// The README's kotool examples are true: every command shown after "$ " in its ```text
// blocks runs (in order, in one bash session, in a scratch directory holding a copy of
// examples/) and prints what the README shows after it. In the README's output, "..."
// stands for any text within a line, and a line of "..." alone for any number of lines.
// The session's home is <scratch>/home/ann and its temporary directory <scratch>/tmp; the
// output names them as /home/ann and /tmp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kotool_run.h"

namespace {

#ifndef _WIN32

// One README command: the README line it sits on, the text after "$ ", and the lines shown after
// it until the next command or the end of the block.
struct Example {
  int line = 0;  // of the command in the README
  std::string command;
  std::vector<std::string> expected;
};

// Splits on "\n" without keeping it. A final "\n" adds no empty element, so "a\n\nb\n" gives "a",
// "", "b" and "" gives nothing.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// Any fence closes an open block, and only a fence reading exactly ```text after its indent opens
// one. Lines in a block before its first "$ " are ignored.
std::vector<Example> examplesOf(const std::string& readme) {
  std::vector<Example> examples;
  bool inText = false, inCommand = false;
  size_t indent = 0;  // of the block's fence, as in a list item
  int number = 0;
  for (std::string line : splitLines(readme)) {
    ++number;
    size_t first = line.find_first_not_of(' ');
    if (first != std::string::npos && line.compare(first, 3, "```") == 0) {
      // When inText is already true the result is false, so any fence (```text included) ends the
      // block.
      inText = !inText && line.compare(first, std::string::npos, "```text") == 0;
      indent = first;
      inCommand = false;
      continue;
    }
    if (!inText) continue;
    // Removes at most the fence's indent, so output lines indented more deeply keep their extra
    // spaces.
    line.erase(0, std::min(indent, line.find_first_not_of(' ') == std::string::npos ? line.size()
                                                                                     : line.find_first_not_of(' ')));
    if (line.rfind("$ ", 0) == 0) {
      examples.push_back(Example{number, line.substr(2), {}});
      inCommand = true;
    } else if (inCommand) {
      examples.back().expected.push_back(line);
    }
  }
  return examples;
}

// One line against a pattern in which "..." stands for any text.
bool lineMatches(const std::string& pattern, const std::string& line) {
  // The text before the first "..." must match literally. Then every split point is tried for the
  // rest, recursively. For example, "a...c" against "abbc" matches "a", then tries "c" against
  // "bbc", "bc" and "c", and the last one matches.
  size_t cut = pattern.find("...");
  if (cut == std::string::npos) return pattern == line;
  if (line.compare(0, cut, pattern, 0, cut) != 0) return false;
  std::string rest = pattern.substr(cut + 3);
  // at runs up to line.size() so "..." can also stand for nothing at the end of a line.
  for (size_t at = cut; at <= line.size(); ++at)
    if (lineMatches(rest, line.substr(at))) return true;
  return false;
}

bool isEllipsis(const std::string& line) {
  size_t first = line.find_first_not_of(' ');
  return first != std::string::npos && line.compare(first, std::string::npos, "...") == 0;
}

// Matches expected lines from e against output lines from g. A line of "..." alone takes zero or
// more output lines, tried from fewest to most. The output must run out exactly when the expected
// lines do.
bool linesMatch(const std::vector<std::string>& expected, size_t e, const std::vector<std::string>& got, size_t g) {
  if (e == expected.size()) return g == got.size();
  if (isEllipsis(expected[e])) {
    for (size_t skip = g; skip <= got.size(); ++skip)
      if (linesMatch(expected, e + 1, got, skip)) return true;
    return false;
  }
  return g < got.size() && lineMatches(expected[e], got[g]) && linesMatch(expected, e + 1, got, g + 1);
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

void replaceAll(std::string* text, const std::string& from, const std::string& to) {
  // Searching resumes after the inserted text, so a replacement that contains the searched-for
  // text is not replaced again.
  for (size_t at = 0; (at = text->find(from, at)) != std::string::npos; at += to.size())
    text->replace(at, from.size(), to);
}

// Single quotes for bash.
std::string quotedForShell(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

TEST(Readme, KotoolExamplesPrintWhatTheReadmeShows) {
  std::string readme = readFile(KOCORE_SOURCE_DIR "/README.md");
  ASSERT_FALSE(readme.empty());
  std::vector<Example> examples = examplesOf(readme);
  // A floor on the count, so a parser that finds no blocks cannot pass with nothing checked.
  ASSERT_GE(examples.size(), 20u) << "the README's kotool tour";

  const std::string scratch = kotoolScratchDir();
  const std::string work = scratch + "/work", home = scratch + "/home/ann", tmp = scratch + "/tmp";
  for (const std::string& dir : {work, home, tmp}) std::filesystem::create_directories(dir);
  std::filesystem::copy(KOCORE_SOURCE_DIR "/examples", work + "/examples", std::filesystem::copy_options::recursive);

  // kotool's directory goes first on PATH, so the README's "kotool" runs the built one.
  std::string tool = std::filesystem::path(KOTOOL_PATH).parent_path().string();
  std::string script = "cd " + quotedForShell(work) + " || exit 99\n";
  script += "export PATH=" + quotedForShell(tool) + ":\"$PATH\" HOME=" + quotedForShell(home) +
            " TMPDIR=" + quotedForShell(tmp) + " LC_ALL=C\n";
  // These variables are cleared so the runner's environment does not change what the commands
  // print.
  script += "unset XDG_CONFIG_HOME KO_REGISTRY_DIR KO_ANSI_CODEPAGE ODBCINI ODBCSYSINI\n";
  for (size_t i = 0; i < examples.size(); ++i)
    script += "__status=$?; printf '@@%d@@\\n' " + std::to_string(i) + "; (exit $__status); " +
              examples[i].command + " 2>&1\n";
  std::string scriptFile = scratch + "/readme.sh", outFile = scratch + "/readme.out";
  writeFile(scriptFile, script);
  std::string run = "bash " + quotedForShell(scriptFile) + " >" + quotedForShell(outFile) + " 2>&1";
  // The script's own status is not checked: a command that failed or never ran shows up as
  // different output or a missing marker.
  std::system(run.c_str());
  std::string out = readFile(outFile);
  replaceAll(&out, tmp, "/tmp");
  replaceAll(&out, home, "/home/ann");

  for (size_t i = 0; i < examples.size(); ++i) {
    std::string marker = "@@" + std::to_string(i) + "@@\n";
    size_t from = out.find(marker);
    ASSERT_NE(std::string::npos, from) << "README line " << examples[i].line << " did not run:\n" << out;
    from += marker.size();
    // Each command's output runs up to the next marker, or to the end for the last command.
    size_t to = out.find("@@" + std::to_string(i + 1) + "@@\n", from);
    std::vector<std::string> got =
        splitLines(out.substr(from, to == std::string::npos ? std::string::npos : to - from));
    EXPECT_TRUE(linesMatch(examples[i].expected, 0, got, 0))
        << "README line " << examples[i].line << ": $ " << examples[i].command << "\n--- the README shows:\n"
        << joined(examples[i].expected) << "--- kotool printed:\n"
        << joined(got);
  }
}

#else

TEST(Readme, KotoolExamplesPrintWhatTheReadmeShows) {
  GTEST_SKIP() << "the README's examples are bash commands: the native build runs them";
}

#endif

}  // namespace
