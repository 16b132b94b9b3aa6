// How fast the local screen follows what the door sends: LocalShow on ANSI art
// (real art read once, the example door's screens, and generated block art
// shaped like real art),
// on plain text and on real AVATAR screens, beside libvterm (with
// its screen layer) on the same screens in UTF-8, as a caller's UTF-8
// terminal receives them from the door: fed the CP437 bytes themselves,
// libvterm would take 0x80-0x9F for C1 controls, which is other work.
// At the end the run prints our throughput as a multiple of libvterm's, both
// counted in the screen's CP437 bytes, and the heap allocations LocalShow
// made per byte shown.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <new>
#include <string>
#include <vector>

extern "C" {
#include <vterm.h>
}

#include "door/local_screen.h"
#include "platform/line/charset.h"
#include "platform/video_buffer.h"

// Every heap allocation in the process is counted, so a benchmark can tell
// how many its own loop made.
namespace {
std::uint64_t allocations = 0;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpragmas"
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  ++allocations;
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}
#pragma GCC diagnostic pop

namespace {

constexpr std::size_t kScreenBytes = 32 * 1024;

// A small fixed generator, so every run measures the same bytes.
class Lcg {
 public:
  std::uint32_t Next(std::uint32_t below) {
    state_ = state_ * 1664525u + 1013904223u;
    return (state_ >> 8) % below;
  }

 private:
  std::uint32_t state_ = 20240601u;
};

// Drawn block art as ANSI editors save it, row by row. What it models:
// - rows of up to 79 columns, each ended with CR LF (the last column is left
//   free so the wrap after it does not add a row);
// - short runs of one colour: mostly one to three glyphs, now and then a
//   longer stretch of up to eight (a solid block, a shading ramp);
// - a colour change before most runs, written as editors write them: the
//   foreground alone ("ESC[34m") most often, bright with it ("ESC[1;34m"), a
//   reset first when brightness or the background must go ("ESC[0;1;34m",
//   "ESC[0;36;44m"), or the background alone ("ESC[44m");
// - blank stretches skipped with cursor-forward ("ESC[5C"), short ones kept
//   as spaces;
// - block and shade glyphs, with a little lettering (a logo's tag).
// Most of the bytes are in escape sequences, as in real art.
std::string BlockArt() {
  static const char kBlocks[] = "\xB0\xB1\xB2\xDB\xDB\xDB\xDC\xDC\xDD\xDE\xDF\xDF\xFE";
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz.:-";
  constexpr std::uint32_t kRowColumns = 79;
  Lcg random;
  std::string text;
  auto digit = [&](char base) { return std::string(1, static_cast<char>(base + random.Next(8))); };
  while (text.size() < kScreenBytes) {
    for (std::uint32_t column = 1; column <= kRowColumns;) {
      const std::uint32_t left = kRowColumns - column + 1;
      const std::uint32_t choice = random.Next(100);
      if (choice < 12) {
        const std::uint32_t gap = std::min(left, 2 + random.Next(10));
        text += "\x1b[" + std::to_string(gap) + "C";
        column += gap;
        continue;
      }
      if (choice < 16) {
        const std::uint32_t spaces = std::min(left, 1 + random.Next(2));
        text.append(spaces, ' ');
        column += spaces;
        continue;
      }
      const std::uint32_t form = random.Next(100);
      if (form < 30) {
        text += "\x1b[3" + digit('0') + "m";
      } else if (form < 45) {
        text += "\x1b[1;3" + digit('0') + "m";
      } else if (form < 60) {
        text += std::string("\x1b[0;") + (random.Next(2) == 0 ? "1;" : "") + "3" + digit('0') + "m";
      } else if (form < 70) {
        text += std::string("\x1b[0;") + (random.Next(2) == 0 ? "1;" : "") + "3" + digit('0') +
                ";4" + digit('0') + "m";
      } else if (form < 80) {
        text += "\x1b[4" + digit('0') + "m";
      }  // else the run keeps the colour before it
      const bool words = random.Next(16) == 0;
      std::uint32_t run = random.Next(5) == 0 ? 4 + random.Next(5) : 1 + random.Next(3);
      run = std::min(run, left);
      for (std::uint32_t count = run; count > 0; --count) {
        text += words ? kLetters[random.Next(sizeof kLetters - 1)]
                      : kBlocks[random.Next(sizeof kBlocks - 1)];
      }
      column += run;
    }
    text += "\r\n";
  }
  text.resize(kScreenBytes);
  return text;
}

std::string PlainText() {
  static const char* const kWords[] = {"the",   "caller",  "applies", "to",   "group", "board",
                                       "sysop", "answers", "form",    "menu", "door",  "line"};
  Lcg random;
  std::string text;
  std::size_t lineStart = 0;
  while (text.size() < kScreenBytes) {
    text += kWords[random.Next(12)];
    if (text.size() - lineStart > 70) {
      text += "\r\n";
      lineStart = text.size();
    } else {
      text += ' ';
    }
  }
  text.resize(kScreenBytes);
  return text;
}

std::string FileBytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The bytes over and over, cut at 32 KB; nothing when there are none.
std::string RepeatedToScreenBytes(const std::string& bytes) {
  if (bytes.empty()) return {};
  std::string text;
  while (text.size() < kScreenBytes) text += bytes;
  text.resize(kScreenBytes);
  return text;
}

// The example door's own screens (menu, forms, closing screens), drawn with
// an ANSI editor's habits, one after another up to 32 KB: art as sysops make it.
std::string ExampleScreens() {
  static const char* const kNames[] = {"menu",        "member",       "member-done",
                                       "cosysop",     "cosysop-done", "artist",
                                       "artist-done", "bye",          "thanks"};
  std::string screens;
  for (const char* name : kNames) {
    screens += FileBytes(std::string(KESTRA_SOURCE_DIR) + "/examples/" + name + ".ans");
  }
  return RepeatedToScreenBytes(screens);
}

// Real ANSI art by real artists: every .ans file found, each once and whole,
// as the door sends a screen file (its end-of-file mark and the record of
// title and author after it included). Read once, not repeated to a size: a
// short repeat lets the processor's branch predictor learn the bytes, which
// no caller's screens allow. The examples Debian's ansilove package ships
// (BSD licensed, read where the package puts them or where
// bench/local_show.sh unpacked them, never copied here), or the folder
// named in KESTRA_REAL_ART_DIR.
std::vector<std::string> RealArt() {
  const char* const chosen = std::getenv("KESTRA_REAL_ART_DIR");
  const std::filesystem::path folder =
      chosen != nullptr ? chosen : "/usr/share/doc/ansilove/examples";
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
    std::string extension = entry.path().extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char byte) { return static_cast<char>(std::tolower(byte)); });
    if (entry.is_regular_file() && extension == ".ans") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> art;
  for (const auto& path : files) art.push_back(FileBytes(path));
  return art;
}

std::string SampleFile(const std::string& name) {
  return FileBytes(std::string(KESTRA_SOURCE_DIR) + "/tests/data/avatar/" + name);
}

// The share of the bytes that are in escape sequences (ESC "[" to the final).
double EscapeShare(const std::string& text) {
  std::size_t inSequences = 0;
  for (std::size_t at = 0; at + 1 < text.size(); ++at) {
    if (text[at] != '\x1b' || text[at + 1] != '[') continue;
    std::size_t end = at + 2;
    while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == ';')) ++end;
    inSequences += end + 1 - at;
    at = end;
  }
  return static_cast<double>(inSequences) / static_cast<double>(text.size());
}

// Screens shown one after another, each in one piece, as the door shows a
// screen file; one round shows them all.
using Screens = std::vector<std::string>;

std::size_t RoundBytes(const Screens& screens) {
  std::size_t bytes = 0;
  for (const std::string& text : screens) bytes += text.size();
  return bytes;
}

void LocalShowBench(benchmark::State& state, const Screens& screens) {
  const std::size_t roundBytes = RoundBytes(screens);
  if (roundBytes == 0) {
    state.SkipWithError("no input");
    return;
  }
  kestra::VideoBuffer video;
  kestra::LocalScreen screen;
  screen.video = &video;
  kestra::ResetLocalScreen(screen);
  for (auto _ : state) {
    for (const std::string& text : screens) kestra::LocalShow(screen, text);
    benchmark::DoNotOptimize(&video);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * roundBytes));
  // Counted apart from the timed loop, which the framework allocates in too.
  constexpr int kCountedRounds = 8;
  const std::uint64_t allocationsBefore = allocations;
  for (int round = 0; round < kCountedRounds; ++round) {
    for (const std::string& text : screens) kestra::LocalShow(screen, text);
  }
  state.counters["allocs_per_byte"] = static_cast<double>(allocations - allocationsBefore) /
                                      (static_cast<double>(roundBytes) * kCountedRounds);
}

void LibvtermBench(benchmark::State& state, const Screens& screens) {
  const std::size_t roundBytes = RoundBytes(screens);
  if (roundBytes == 0) {
    state.SkipWithError("no input");
    return;
  }
  // What the door sends an ANSI caller whose terminal shows UTF-8.
  Screens utf8(screens.size());
  for (std::size_t at = 0; at < screens.size(); ++at) {
    kestra::Utf8Output(/*pictures=*/true).Append(screens[at], utf8[at]);
  }
  VTerm* terminal = vterm_new(25, 80);
  vterm_set_utf8(terminal, 1);
  VTermScreen* screen = vterm_obtain_screen(terminal);
  vterm_screen_reset(screen, 1);
  for (auto _ : state) {
    for (const std::string& text : utf8) vterm_input_write(terminal, text.data(), text.size());
    benchmark::ClobberMemory();
  }
  // The same screens' CP437 bytes as LocalShow's, so the rates compare
  // screens drawn.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * roundBytes));
  vterm_free(terminal);
}

// Prints the usual table, then the comparisons the figures are taken for.
class ComparingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& reports) override {
    ConsoleReporter::ReportRuns(reports);
    for (const Run& run : reports) {
      // One figure per benchmark: the run itself, or the median of repetitions.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      const std::string& name = run.run_name.function_name;
      auto rate = run.counters.find("bytes_per_second");
      if (rate != run.counters.end()) rates_[name] = rate->second.value;
      auto allocs = run.counters.find("allocs_per_byte");
      if (allocs != run.counters.end()) allocsPerByte_[name] = allocs->second.value;
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n");
    // The floors: real art at least 7 times libvterm, plain text 20 times.
    struct Comparison {
      const char* input;
      double floor;  // 0: none set
    };
    for (const Comparison& c : {Comparison{"real_art", 7}, Comparison{"ansi_art", 0},
                                Comparison{"block_art", 0}, Comparison{"plain_text", 20}}) {
      const double ours = Rate(std::string("LocalShow/") + c.input);
      const double theirs = Rate(std::string("libvterm/") + c.input);
      if (ours <= 0 || theirs <= 0) continue;
      std::printf("%-10s LocalShow %8.1f MB/s  libvterm %7.1f MB/s  ratio %5.1fx", c.input,
                  ours / 1e6, theirs / 1e6, ours / theirs);
      if (c.floor > 0) {
        std::printf(" (at least %.0fx: %s)", c.floor, ours / theirs >= c.floor ? "met" : "NOT MET");
      }
      std::printf("\n");
    }
    for (const auto& [name, value] : allocsPerByte_) {
      std::printf("%-26s heap allocations per byte: %g\n", name.c_str(), value);
    }
  }

 private:
  double Rate(const std::string& name) const {
    auto found = rates_.find(name);
    return found == rates_.end() ? 0 : found->second;
  }

  std::map<std::string, double> rates_;
  std::map<std::string, double> allocsPerByte_;
};

}  // namespace

int main(int argc, char** argv) {
  static const Screens realArt = RealArt();
  static const Screens blockArt = {BlockArt()};
  static const Screens exampleScreens = {ExampleScreens()};
  static const Screens plainText = {PlainText()};
  static const Screens samples[] = {{SampleFile("Members01.avt")},
                                    {SampleFile("parrot2.avt")},
                                    {SampleFile("wild1.avt")}};

  std::string allArt;
  for (const std::string& text : realArt) allArt += text;
  std::printf("real_art: %zu files, %zu bytes, each read once\n", realArt.size(), allArt.size());
  std::printf("bytes in escape sequences: real_art %.0f%%, ansi_art %.0f%%, block_art %.0f%%\n",
              allArt.empty() ? 0.0 : 100 * EscapeShare(allArt), 100 * EscapeShare(exampleScreens[0]),
              100 * EscapeShare(blockArt[0]));
  benchmark::RegisterBenchmark("LocalShow/real_art", LocalShowBench, realArt);
  benchmark::RegisterBenchmark("libvterm/real_art", LibvtermBench, realArt);
  benchmark::RegisterBenchmark("LocalShow/ansi_art", LocalShowBench, exampleScreens);
  benchmark::RegisterBenchmark("libvterm/ansi_art", LibvtermBench, exampleScreens);
  benchmark::RegisterBenchmark("LocalShow/block_art", LocalShowBench, blockArt);
  benchmark::RegisterBenchmark("libvterm/block_art", LibvtermBench, blockArt);
  benchmark::RegisterBenchmark("LocalShow/plain_text", LocalShowBench, plainText);
  benchmark::RegisterBenchmark("libvterm/plain_text", LibvtermBench, plainText);
  benchmark::RegisterBenchmark("LocalShow/avatar_Members01", LocalShowBench, samples[0]);
  benchmark::RegisterBenchmark("LocalShow/avatar_parrot2", LocalShowBench, samples[1]);
  benchmark::RegisterBenchmark("LocalShow/avatar_wild1", LocalShowBench, samples[2]);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ComparingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
