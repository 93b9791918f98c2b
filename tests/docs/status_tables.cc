// The status tables of the documentation, made from the status codes' own
// header: README.md and docs/api.md hold a Markdown table, the manual page
// orvixport(3) a list, each between two marker lines. Without --write the
// program compares each file's table with the one the header gives and
// fails on a difference; with --write it puts the header's table in.
//
//   status_tables [--write] SOURCE_DIR
#include <orvixport/status.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One line of the documentation, before any Markdown or roff markup; both formats are built from
// the same rows.
struct Row {
  std::string code;  // "1007", "other > 0"
  const char* name;  // null for the rows of other numbers
  std::string meaning;
};

// Finds the named statuses by asking the header about each number from 0 to 100000, so the rows
// come out in ascending order and a named status above that limit would be missed. Two rows for
// the remaining numbers follow at the end.
std::vector<Row> Rows() {
  std::vector<Row> rows;
  // 0 means that no unnamed status has been found yet.
  int other = 0;
  for (int status = 0; status <= 100000; ++status) {
    const char* name = orvixport_status_name(status);
    if (name != nullptr) {
      rows.push_back({std::to_string(status), name, orvixport_status_text(status, nullptr)});
    } else if (other == 0 && status > 1) {
      // The first unnamed number above 1 stands for all other positive ones: its text becomes the
      // meaning in the "other > 0" row.
      other = status;
    }
  }
  rows.push_back({"other > 0", nullptr, orvixport_status_text(other, nullptr)});
  rows.push_back({"< 0", nullptr, orvixport_status_text(-1, nullptr)});
  return rows;
}

// The search goes on behind the inserted text, so a replacement may contain what it replaces:
// "Path_EXE" becomes "`Path_EXE`" once instead of being found again without end. `from` must not
// be empty, or the loop never finishes.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Export names, Path_EXE and the reply letter B as code; the separator `|`
// escaped for a table cell.
std::string MarkdownMeaning(std::string text) {
  // Only this phrase is escaped. A `|` in any other wording would reach the table as it is and
  // split the cell.
  ReplaceAll(text, "the | separator", "the `\\|` separator");
  ReplaceAll(text, "after B", "after `B`");
  ReplaceAll(text, "Path_EXE", "`Path_EXE`");
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    // The prefix is 10 characters long. From there the name runs over letters, digits and
    // underscores, so in "OrvixPort_Goto, then" the closing backquote comes before the comma.
    if (text.compare(i, 10, "OrvixPort_") == 0) {
      size_t end = i + 10;
      while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) ++end;
      out += "`" + text.substr(i, end - i) + "`";
      i = end;
    } else {
      out += text[i++];
    }
  }
  return out;
}

// The text ends with a line break after the last row, so the end marker stays on a line of its own
// and the comparison in main can be exact.
std::string MarkdownTable() {
  std::string out = "| Code | Name | Meaning |\n|---|---|---|\n";
  for (const Row& row : Rows()) {
    out += "| " + row.code + " | " + (row.name != nullptr ? "`" + std::string(row.name) + "`" : std::string()) +
           " | " + MarkdownMeaning(row.meaning) + " |\n";
  }
  return out;
}

// Backslashes must go first: "-1" becomes "\-1", while in the other order the backslash just added
// would itself be escaped, giving "\e-1".
std::string RoffText(std::string text) {
  ReplaceAll(text, "\\", "\\e");
  ReplaceAll(text, "-", "\\-");
  return text;
}

std::string ManList() {
  std::string out;
  for (const Row& row : Rows()) {
    out += ".TP\n";
    // .BR sets its arguments in turn in bold and roman and joins them without a space, hence the
    // space inside the quotes before the name. A named row's code is digits only and needs no
    // escaping.
    out += row.name != nullptr ? ".BR " + row.code + " \" " + row.name + "\"\n" : ".B " + RoffText(row.code) + "\n";
    out += RoffText(row.meaning) + ".\n";
  }
  return out;
}

// Both markers include their line break, so the table is exactly what lies between the end of
// `begin` and the start of `end`.
struct Document {
  const char* path;  // relative to the source folder
  const char* begin;
  const char* end;
  std::string table;
};

// Binary mode keeps the line ends as they are, so the comparison is byte for byte and a rewrite
// leaves the rest of the document alone. `text` is unchanged when the file cannot be opened.
bool ReadFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  text = buffer.str();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool write = argc == 3 && std::string(argv[1]) == "--write";
  if (argc != 2 && !write) {
    std::fprintf(stderr, "usage: status_tables [--write] SOURCE_DIR\n");
    return 2;
  }
  const std::string source = argv[argc - 1];
  const char* mdBegin = "<!-- status table: made from include/orvixport/status.h by tests/docs/status_tables -->\n";
  const char* mdEnd = "<!-- end of the status table -->\n";
  const char* manBegin = ".\\\" status list: made from include/orvixport/status.h by tests/docs/status_tables\n";
  const char* manEnd = ".\\\" end of the status list\n";
  const Document documents[] = {
      {"README.md", mdBegin, mdEnd, MarkdownTable()},
      {"docs/api.md", mdBegin, mdEnd, MarkdownTable()},
      {"docs/man/orvixport.3", manBegin, manEnd, ManList()},
  };
  int failures = 0;
  // A failure is counted and the loop goes on, so one run reports on all the documents.
  for (const Document& document : documents) {
    const std::string path = source + "/" + document.path;
    std::string text;
    if (!ReadFile(path, text)) {
      std::fprintf(stderr, "status_tables: cannot read %s\n", path.c_str());
      ++failures;
      continue;
    }
    const size_t begin = text.find(document.begin);
    // The end marker is looked for only behind the begin marker. A missing begin marker passes its
    // npos on, so the one check below covers both.
    const size_t end = begin == std::string::npos ? begin : text.find(document.end, begin);
    if (end == std::string::npos) {
      std::fprintf(stderr, "status_tables: %s: no status table between the marker lines\n", document.path);
      ++failures;
      continue;
    }
    const size_t tableStart = begin + std::string(document.begin).size();
    const std::string current = text.substr(tableStart, end - tableStart);
    // A document that already agrees is not written again, even with --write.
    if (current == document.table) continue;
    if (write) {
      text.replace(tableStart, end - tableStart, document.table);
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << text;
      if (!out) {
        std::fprintf(stderr, "status_tables: cannot write %s\n", path.c_str());
        ++failures;
      } else {
        std::printf("status_tables: %s: table written\n", document.path);
      }
      continue;
    }
    std::fprintf(stderr,
                 "status_tables: %s: the status table differs from include/orvixport/status.h "
                 "(status_tables --write puts it in); expected:\n%s",
                 document.path, document.table.c_str());
    ++failures;
  }
  if (failures == 0 && !write) std::printf("status_tables: the tables agree with include/orvixport/status.h\n");
  // 1 means that a document failed or differed; 2 is kept for a wrong command line.
  return failures == 0 ? 0 : 1;
}
