#pragma once
// PDF text, extracted in a child process: the program's own executable re-run in its
// extraction mode, under limits, so a crafted file can neither crash nor hang the program.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qd {

struct PdfLimits {
  std::size_t max_input_bytes = 50u << 20;      // larger files are not read at all
  int max_pages = 500;                          // pages read at most
  std::chrono::seconds max_time{20};            // wall time, also the CPU limit
  std::uint64_t max_memory_bytes = 1ull << 30;  // address space of the child
  std::size_t enough_chars = 40000;             // reading stops once this much text is in
};

struct PdfExtractor {
  std::filesystem::path program;  // an executable whose main calls run_pdf_extractor_if_asked
  PdfLimits limits;
};

// The first argument that selects the extraction mode.
inline constexpr const char* kPdfExtractArg = "--extract-pdf-text";

// Called first thing in main: in the extraction mode, reads a PDF on standard input, writes
// its text to standard output and returns the exit code; otherwise returns nothing.
std::optional<int> run_pdf_extractor_if_asked(int argc, char** argv);

// The text of the PDF, or nothing when it is locked, broken, too large, or the child fails
// or passes a limit. Blocks; runs one extraction at a time in the process.
std::optional<std::string> extract_pdf_text(const PdfExtractor& ex, std::string_view pdf);

}  // namespace qd
