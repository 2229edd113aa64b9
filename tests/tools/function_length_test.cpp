// No function of the engine or the game is longer than 100 lines, counted from the first line
// of its declaration (template line included) to its closing brace. Read from the committed
// sources by a small scanner that knows just enough C++: comments, string, character and raw
// string literals and preprocessor lines are blanked first; then a brace opens a function body
// when what precedes it ends a parameter list (with qualifiers, a trailing return type or a
// constructor's initialiser list), a scope when it follows namespace, class, struct, union,
// enum or extern, and anything else (initialisers) is skipped whole. A lambda inside a function
// counts towards that function.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kLongest = 100;

struct FunctionSpan {
  int firstLine;
  int lastLine;
  int lines() const { return lastLine - firstLine + 1; }
};

bool identifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The source with every comment, literal and preprocessor line turned into spaces; line
// breaks stay, so positions keep their line numbers.
std::string blanked(const std::string& in) {
  std::string out = in;
  size_t i = 0;
  auto blank = [&](size_t from, size_t to) {
    for (size_t k = from; k < to && k < out.size(); ++k) {
      if (out[k] != '\n') out[k] = ' ';
    }
  };
  bool lineStart = true;
  while (i < in.size()) {
    const char c = in[i];
    if (c == '\n') {
      lineStart = true;
      ++i;
      continue;
    }
    if (lineStart && c == '#') {  // a directive, with its continuation lines
      size_t end = i;
      while (end < in.size() && !(in[end] == '\n' && in[end - 1] != '\\')) ++end;
      blank(i, end);
      i = end;
      continue;
    }
    if (!std::isspace(static_cast<unsigned char>(c))) lineStart = false;
    if (c == '/' && i + 1 < in.size() && in[i + 1] == '/') {
      const size_t end = in.find('\n', i);
      blank(i, end == std::string::npos ? in.size() : end);
      i = end == std::string::npos ? in.size() : end;
    } else if (c == '/' && i + 1 < in.size() && in[i + 1] == '*') {
      const size_t end = in.find("*/", i + 2);
      const size_t stop = end == std::string::npos ? in.size() : end + 2;
      blank(i, stop);
      i = stop;
    } else if (c == '"' && i > 0 && in[i - 1] == 'R' && (i < 2 || !identifierChar(in[i - 2]) ||
                                                          std::string("8LuU").find(in[i - 2]) != std::string::npos)) {
      const size_t open = in.find('(', i);
      const std::string close = ")" + in.substr(i + 1, open - i - 1) + "\"";
      const size_t end = in.find(close, open);
      const size_t stop = end == std::string::npos ? in.size() : end + close.size();
      blank(i + 1, stop - 1);
      i = stop;
    } else if (c == '"' || c == '\'') {
      // A quote inside a number is a digit separator (1'000).
      size_t start = i;
      while (start > 0 && (identifierChar(in[start - 1]) || in[start - 1] == '\'')) --start;
      if (c == '\'' && start < i && std::isdigit(static_cast<unsigned char>(in[start]))) {
        ++i;
        continue;
      }
      size_t end = i + 1;
      while (end < in.size() && in[end] != c && in[end] != '\n') end += in[end] == '\\' ? 2 : 1;
      blank(i + 1, end);
      i = end + 1;
    } else {
      ++i;
    }
  }
  return out;
}

// Every function body of a source text, with the lines its declaration and body span.
std::vector<FunctionSpan> functionSpans(const std::string& source) {
  const std::string text = blanked(source);
  static const std::regex endsParameters(
      R"(\)\s*((const|override|final|noexcept|mutable|volatile|&|&&)\s*)*$)");
  static const std::regex trailingReturn(R"(\)\s*(const\s*)?(noexcept\s*)?(mutable\s*)?->[^;{}]*$)");
  static const std::regex initialisers(R"(\)\s*:[^;]*[)}]\s*$)");
  static const std::regex scopeKeyword(R"(\b(namespace|class|struct|union|enum|extern)\b)");
  static const std::regex accessLabel(R"(^\s*(public|private|protected)\s*:)");

  auto lineOf = [&](size_t position) {
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(position), '\n'));
  };
  auto matching = [&](size_t open) {
    int depth = 0;
    for (size_t k = open; k < text.size(); ++k) {
      if (text[k] == '{') ++depth;
      if (text[k] == '}' && --depth == 0) return k;
    }
    return text.size() - 1;
  };

  std::vector<FunctionSpan> spans;
  size_t headStart = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ';' || c == '}') {
      headStart = i + 1;
      continue;
    }
    if (c != '{') continue;
    std::string head = text.substr(headStart, i - headStart);
    std::smatch label;
    size_t skip = 0;
    if (std::regex_search(head, label, accessLabel)) skip = static_cast<size_t>(label.length(0));
    head = head.substr(skip);
    if (std::regex_search(head, endsParameters) || std::regex_search(head, trailingReturn) ||
        std::regex_search(head, initialisers)) {
      const size_t first = head.find_first_not_of(" \t\r\n");
      const size_t close = matching(i);
      spans.push_back({lineOf(headStart + skip + (first == std::string::npos ? 0 : first)), lineOf(close)});
      i = close;
      headStart = close + 1;
    } else if (std::regex_search(head, scopeKeyword)) {
      headStart = i + 1;  // a scope: its members are scanned in turn
    } else {
      i = matching(i);  // an initialiser: part of the declaration it stands in
    }
  }
  return spans;
}

TEST(FunctionLength, TheScannerFindsBodiesAndOnlyBodies) {
  const std::string source = R"src(#include <x>
#define BLOCK(x) { x; }
namespace outer {
namespace {
// a comment { with a brace
const char* text = "} {";
const char* raw = R"raw({ ) " })raw";
const char brace = '{';
int number = 1'000'000;
struct Point { int x{0}; int y = {1}; };
enum class Kind : int { A, B };
}  // namespace

class Thing : public Base {
 public:
  Thing(int a) : a(a), b{2}, c{Point{}} {
    use(a);
  }
  int get() const { return a; }
  auto size() const -> int {
    return 3;
  }
 private:
  int a, b;
};

template <typename T>
T twice(T value) {
  auto f = [](T v) { return v + v; };
  return f(value);
}

}  // namespace outer
)src";
  const std::vector<FunctionSpan> spans = functionSpans(source);
  ASSERT_EQ(spans.size(), 4u);
  EXPECT_EQ(spans[0].firstLine, 16);  // the constructor, across its initialiser list
  EXPECT_EQ(spans[0].lastLine, 18);
  EXPECT_EQ(spans[1].firstLine, 19);  // a one-line member
  EXPECT_EQ(spans[1].lines(), 1);
  EXPECT_EQ(spans[2].firstLine, 20);  // a trailing return type
  EXPECT_EQ(spans[2].lines(), 3);
  EXPECT_EQ(spans[3].firstLine, 27);  // from the template line, the lambda inside
  EXPECT_EQ(spans[3].lastLine, 31);
}

TEST(FunctionLength, NoFunctionOfTheEngineOrTheGameIsLongerThanAHundredLines) {
  const char* root = std::getenv("ORBEL_SOURCE_DIR");
  ASSERT_NE(root, nullptr);
  std::string report;
  size_t functions = 0;
  for (const char* top : {"engine", "game"}) {
    const fs::path folder = fs::path(root) / top;
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
      const std::string ext = entry.path().extension().string();
      if (ext != ".h" && ext != ".cpp" && ext != ".hpp") continue;
      std::ifstream in(entry.path());
      std::stringstream content;
      content << in.rdbuf();
      for (const FunctionSpan& span : functionSpans(content.str())) {
        ++functions;
        if (span.lines() > kLongest) {
          report += entry.path().string() + ":" + std::to_string(span.firstLine) + ": " +
                    std::to_string(span.lines()) + " lines\n";
        }
      }
    }
  }
  EXPECT_GT(functions, 500u);  // the scanner sees the sources at all
  EXPECT_TRUE(report.empty()) << report;
}

}  // namespace
