// A small mutation loop for machines whose clang cannot build the library
// (libFuzzer needs clang): feeds mutated seeds to LLVMFuzzerTestOneInput for
// a bounded time. No coverage guidance; the sanitizers do the checking.
//   standalone <seconds> <seed files...>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <seconds> <seed files...>\n", argv[0]);
    return 2;
  }
  const auto limit = std::chrono::seconds(std::stol(argv[1]));
  std::vector<std::string> seeds;
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    seeds.push_back(ss.str());
  }
  if (seeds.empty()) seeds.push_back("config a 'b'\n\toption c 'd'\n");
  // Pieces the grammar cares about, so mutations reach its corners.
  const std::vector<std::string> pieces = {"'", "\"", "\\", "\n", "\r", "\t", " ", "#", "@", "[", "]", "-1",
                                           "config ", "option ", "list ", "package ", "'\\''", "\xe4\xb8\xad", "\xff"};
  std::mt19937_64 rng(std::random_device{}());
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % (n ? n : 1)); };
  const auto end = std::chrono::steady_clock::now() + limit;
  uint64_t runs = 0;
  while (std::chrono::steady_clock::now() < end) {
    std::string s = seeds[pick(seeds.size())];
    for (int m = 0, n = 1 + static_cast<int>(pick(8)); m < n; ++m) {
      std::size_t at = pick(s.size() + 1);
      switch (pick(5)) {
        case 0: if (!s.empty() && at < s.size()) s[at] = static_cast<char>(rng()); break;
        case 1: s.insert(at, pieces[pick(pieces.size())]); break;
        case 2: if (at < s.size()) s.erase(at, 1 + pick(16)); break;
        case 3: { const std::string& o = seeds[pick(seeds.size())]; std::size_t from = pick(o.size());
                  s.insert(at, o.substr(from, pick(64))); break; }
        default: s.resize(at); break;
      }
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(s.data()), s.size());
    ++runs;
  }
  std::printf("standalone: %llu runs, no failure\n", static_cast<unsigned long long>(runs));
  return 0;
}
