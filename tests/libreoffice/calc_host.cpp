// Keeps a headless Calc of its own open for tests that are not C++ (the
// browser end-to-end tests), with a class sheet made from a list of names.
// Usage: calc_host FOLDER NAMES_FILE   (one name per line: "姓名" in A1, the names from row 2)
// Prints "ready" once the sheet is open, then answers commands on standard input:
//   cells COLUMN FIRST LAST   one JSON line: [[row, type, value], ...] with type
//                             "empty", "number", "text", "bool" or "other"
//   set CELL TEXT             puts TEXT into CELL as the teacher would type it; answers []
// Ends Calc when standard input closes.
#include <fmt/format.h>

#include <fstream>
#include <iostream>
#include <sstream>

#include "libreoffice/calc_instance.h"
#include "platform/automation/libreoffice_linux.h"
#include "sheet/excel_cells.h"
#include "sheet/excel_connection.h"
#include "support/temp_dir.h"
#include "utils/json.h"

using namespace quorvel;
using namespace quorvel::automation;

namespace {

json::Value describe(const Variant& v) {
  json::Value cell = json::Value::array();
  if (std::holds_alternative<Empty>(v)) {
    cell.push_back("empty");
    cell.push_back(nullptr);
  } else if (const double* d = std::get_if<double>(&v)) {
    cell.push_back("number");
    cell.push_back(*d);
  } else if (const std::int64_t* i = std::get_if<std::int64_t>(&v)) {
    cell.push_back("number");
    cell.push_back(*i);
  } else if (const std::string* s = std::get_if<std::string>(&v)) {
    cell.push_back("text");
    cell.push_back(*s);
  } else if (const bool* b = std::get_if<bool>(&v)) {
    cell.push_back("bool");
    cell.push_back(*b);
  } else {
    cell.push_back("other");
    cell.push_back(nullptr);
  }
  return cell;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: calc_host FOLDER NAMES_FILE\n";
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::vector<std::string> names;
  std::ifstream in(argv[2]);
  for (std::string line; std::getline(in, line);) names.push_back(line);

  testing::CalcInstance calc(folder);
  const std::filesystem::path sheet = folder / "class.fods";
  testing::writeText(sheet, testing::rosterSheetXml(names));
  calc.start(sheet);
  auto automation = newLibreOfficeAutomation({.userInstallation = calc.profileUrl()});
  fmt::print("ready\n");
  std::fflush(stdout);

  for (std::string command; std::getline(std::cin, command);) {
    std::istringstream words(command);
    std::string verb, column;
    int first = 0, last = 0;
    words >> verb >> column >> first >> last;
    json::Value rows = json::Value::array();
    auto app = AttachToRunningInstance(*automation);
    if (verb == "set" && app) {
      // "set A4 王小明": the second word is the cell here, the rest its text.
      const std::size_t at = command.find_first_not_of(' ', command.find(column) + column.size());
      const std::string text = at == std::string::npos ? std::string() : command.substr(at);
      if (Status st = SetCellValue(app->get(), {}, column, text); !st) {
        fmt::print(stderr, "set {} failed: {}\n", column, st.error().message());
      }
    }
    if (verb == "cells" && app) {
      auto ws = getWorksheet(app->get(), {});
      for (int r = first; ws && r <= last; ++r) {
        auto range = getRange(ws->get(), fmt::format("{}{}", column, r));
        json::Value entry = json::Value::array({r});
        const json::Value cell =
            range ? describe((*range)->get("Value2", {}).value_or(Variant{})) : describe(Variant{});
        for (const auto& part : cell) entry.push_back(part);
        rows.push_back(entry);
      }
    }
    fmt::print("{}\n", json::dump(rows));
    std::fflush(stdout);
  }
  return 0;
}
