// How fast the local screen follows what the door sends: LocalShow on ANSI art
// (the example door's screens, and drawn block art with a colour change every
// few glyphs), on plain text and on real AVATAR screens, beside libvterm (with
// its screen layer) on the same ANSI bytes.
// At the end the run prints our throughput as a multiple of libvterm's and
// the heap allocations LocalShow made per byte shown.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <new>
#include <string>

extern "C" {
#include <vterm.h>
}

#include "door/local_screen.h"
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

// Drawn art as ANSI editors save it: rows of CP437 block and shade glyphs in
// short runs of one to four between colour changes (full resets with bright,
// foreground and background, or just a new foreground), gaps skipped with
// cursor-forward, now and then a jump to a place or a move up, and each row
// ended with CR LF. Most of the bytes are in escape sequences.
std::string BlockArt() {
  static const char kBlocks[] = "\xB0\xB1\xB2\xDB\xDB\xDB\xDC\xDC\xDD\xDE\xDF\xDF\xFE  ";
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz.:-";
  Lcg random;
  std::string text;
  auto number = [&](std::uint32_t base, std::uint32_t range) {
    return std::to_string(base + random.Next(range));
  };
  while (text.size() < kScreenBytes) {
    const std::uint32_t rowEnd = 60 + random.Next(20);  // columns drawn on this row
    for (std::uint32_t column = 1; column < rowEnd;) {
      const std::uint32_t choice = random.Next(100);
      if (choice < 12) {
        const std::uint32_t gap = 1 + random.Next(8);
        text += "\x1b[" + std::to_string(gap) + "C";
        column += gap;
        continue;
      }
      if (choice < 14) {
        text += "\x1b[" + number(1, 23) + ";" + number(1, 80) + "H";
      } else if (choice < 15) {
        text += "\x1b[" + number(1, 3) + "A";
      }
      const std::uint32_t colour = random.Next(10);
      if (colour < 4) {
        text += "\x1b[0;" + std::string(random.Next(2) == 0 ? "1;" : "") + number(30, 8) + ";" +
                number(40, 8) + "m";
      } else if (colour < 8) {
        text += "\x1b[" + number(30, 8) + "m";
      } else {
        text += "\x1b[1;" + number(30, 8) + "m";
      }
      const bool words = random.Next(12) == 0;
      for (std::uint32_t count = 1 + random.Next(4); count > 0; --count, ++column) {
        text += words ? kLetters[random.Next(sizeof kLetters - 1)]
                      : kBlocks[random.Next(sizeof kBlocks - 1)];
      }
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

// The example door's own screens (menu, forms, closing screens), drawn with
// an ANSI editor's habits, one after another up to 32 KB: art as sysops make it.
std::string ExampleScreens() {
  static const char* const kNames[] = {"menu",        "member",       "member-done",
                                       "cosysop",     "cosysop-done", "artist",
                                       "artist-done", "bye",          "thanks"};
  std::string screens;
  while (screens.size() < kScreenBytes) {
    const std::size_t before = screens.size();
    for (const char* name : kNames) {
      std::ifstream file(std::string(KESTRA_SOURCE_DIR) + "/examples/" + name + ".ans",
                         std::ios::binary);
      screens.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    if (screens.size() == before) return {};
  }
  screens.resize(kScreenBytes);
  return screens;
}

std::string SampleFile(const std::string& name) {
  std::ifstream file(std::string(KESTRA_SOURCE_DIR) + "/tests/data/avatar/" + name,
                     std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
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

void LocalShowBench(benchmark::State& state, const std::string& text) {
  if (text.empty()) {
    state.SkipWithError("no input");
    return;
  }
  kestra::VideoBuffer video;
  kestra::LocalScreen screen;
  screen.video = &video;
  kestra::ResetLocalScreen(screen);
  for (auto _ : state) {
    kestra::LocalShow(screen, text);
    benchmark::DoNotOptimize(video.cells.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  // Counted apart from the timed loop, which the framework allocates in too.
  constexpr int kCountedShows = 8;
  const std::uint64_t allocationsBefore = allocations;
  for (int show = 0; show < kCountedShows; ++show) kestra::LocalShow(screen, text);
  state.counters["allocs_per_byte"] = static_cast<double>(allocations - allocationsBefore) /
                                      (static_cast<double>(text.size()) * kCountedShows);
}

void LibvtermBench(benchmark::State& state, const std::string& text) {
  VTerm* terminal = vterm_new(25, 80);
  if (getenv("VT_UTF8") == nullptr) vterm_set_utf8(terminal, 0);
  VTermScreen* screen = vterm_obtain_screen(terminal);
  vterm_screen_reset(screen, 1);
  for (auto _ : state) {
    vterm_input_write(terminal, text.data(), text.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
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
    for (const char* input : {"ansi_art", "block_art", "plain_text"}) {
      const double ours = Rate(std::string("LocalShow/") + input);
      const double theirs = Rate(std::string("libvterm/") + input);
      if (ours <= 0 || theirs <= 0) continue;
      std::printf("%-10s LocalShow %8.1f MB/s  libvterm %7.1f MB/s  ratio %5.1fx (goal 10x)\n",
                  input, ours / 1e6, theirs / 1e6, ours / theirs);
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
  static const std::string blockArt = BlockArt();
  static const std::string exampleScreens = ExampleScreens();
  static const std::string plainText = PlainText();
  static const std::string samples[] = {SampleFile("Members01.avt"), SampleFile("parrot2.avt"),
                                        SampleFile("wild1.avt")};

  std::printf("bytes in escape sequences: ansi_art %.0f%%, block_art %.0f%%\n",
              100 * EscapeShare(exampleScreens), 100 * EscapeShare(blockArt));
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
