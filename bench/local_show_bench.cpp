// How fast the local screen follows what the door sends: LocalShow on ANSI art
// full of colour changes and cursor moves (the example door's screens), on a
// stress screen denser in colour changes than any drawn art, on plain text and
// on real AVATAR screens, beside libvterm (with its screen layer) on the same
// ANSI bytes.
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

// A stress screen, denser in colour changes than drawn art: short runs of
// block glyphs and letters between colour changes (more than half the bytes
// are colour sequences), gaps skipped with cursor-forward, line ends, and now
// and then a jump to another place or a move up or down.
std::string DenseColour() {
  static const char kGlyphs[] = "\xB0\xB1\xB2\xDB\xDC\xDD\xDE\xDF abcdefghijklmnopqrstuvwxyz.:-";
  Lcg random;
  std::string text;
  while (text.size() < kScreenBytes) {
    const std::uint32_t choice = random.Next(100);
    if (choice < 40) {
      text += "\x1b[";
      if (random.Next(2) == 0) text += "0;";
      if (random.Next(2) == 0) text += "1;";
      text += std::to_string(30 + random.Next(8));
      if (random.Next(2) == 0) text += ";" + std::to_string(40 + random.Next(8));
      text += 'm';
    } else if (choice < 80) {
      for (std::uint32_t count = 1 + random.Next(8); count > 0; --count) {
        text += kGlyphs[random.Next(sizeof kGlyphs - 1)];
      }
    } else if (choice < 88) {
      text += "\x1b[" + std::to_string(1 + random.Next(12)) + "C";
    } else if (choice < 92) {
      text += "\x1b[" + std::to_string(1 + random.Next(23)) + ";" +
              std::to_string(1 + random.Next(80)) + "H";
    } else if (choice < 95) {
      text += "\x1b[" + std::to_string(1 + random.Next(4)) + "ABD"[random.Next(3)];
    } else {
      text += "\r\n";
    }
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
    for (const char* input : {"ansi_art", "dense_colour", "plain_text"}) {
      const double ours = Rate(std::string("LocalShow/") + input);
      const double theirs = Rate(std::string("libvterm/") + input);
      if (ours <= 0 || theirs <= 0) continue;
      std::printf("%-10s LocalShow %8.1f MB/s  libvterm %7.1f MB/s  ratio %5.1fx %s\n", input,
                  ours / 1e6, theirs / 1e6, ours / theirs,
                  std::string(input) == "dense_colour" ? "(stress case)" : "(goal 20x)");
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
  static const std::string denseColour = DenseColour();
  static const std::string exampleScreens = ExampleScreens();
  static const std::string plainText = PlainText();
  static const std::string samples[] = {SampleFile("Members01.avt"), SampleFile("parrot2.avt"),
                                        SampleFile("wild1.avt")};

  benchmark::RegisterBenchmark("LocalShow/ansi_art", LocalShowBench, exampleScreens);
  benchmark::RegisterBenchmark("libvterm/ansi_art", LibvtermBench, exampleScreens);
  benchmark::RegisterBenchmark("LocalShow/dense_colour", LocalShowBench, denseColour);
  benchmark::RegisterBenchmark("libvterm/dense_colour", LibvtermBench, denseColour);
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
