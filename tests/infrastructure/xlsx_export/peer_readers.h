// Test helper: what other programs read from the workbooks the writer
// made. python3-openpyxl reads each book; one headless LibreOffice loads
// all of them (through its UNO interface, which also shows the frozen panes
// of its view) and saves each as .ods, which is read back too; Python's
// zipfile lists and tests each archive. The readings come back as JSON
// objects keyed by the book's file name without ".xlsx" (see peer_read.py
// for their shape); a LibreOffice reading holds "api" and "ods". A peer
// that fails is a test failure.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tovren::xlsx_export::testing {

// Plain (sorted) objects: the readings hold tens of thousands of cells.
using Json = nlohmann::json;

struct PeerReadings {
  Json openpyxl = Json::object();
  Json libreoffice = Json::object();
  Json zipfile = Json::object();
};

// `work` must be a private folder; the converted books and LibreOffice's
// profile go there. LibreOffice reads the books of `books` except those in
// `not_for_libreoffice`.
PeerReadings read_with_peers(const std::vector<std::filesystem::path>& books, const std::filesystem::path& work,
                             const std::vector<std::filesystem::path>& not_for_libreoffice = {});

// One reader of peer_read.py ("openpyxl", "openpyxl-stream" or "zip") over
// `books`; its output and log go to `work`.
Json read_with_peer(const std::string& mode, const std::vector<std::filesystem::path>& books,
                    const std::filesystem::path& work);

// Runs a program (no shell) with its output sent to `log`; its exit status,
// or -1 when it could not be started or did not exit normally.
int run_program(const std::vector<std::string>& argv, const std::filesystem::path& log);

// The cell `ref` of the sheet `sheet` of one book's reading, or null.
const Json* peer_cell(const Json& book, std::string_view sheet, std::string_view ref);
const Json* peer_sheet(const Json& book, std::string_view sheet);

}  // namespace tovren::xlsx_export::testing
