// Writes a question pack of ROWS questions, each with a picture of its own (SIDE x SIDE pixels of
// seeded noise, which PNG cannot shrink: about 3 x SIDE^2 bytes each, ~15 KB at the default 70),
// for the memory and import benchmarks:
//   bench_server_make_pack DIR ROWS [SIDE]
// The same ROWS and SIDE give the same files. Pictures are written on every core.
#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: bench_server_make_pack DIR ROWS [SIDE]\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const long rows = std::strtol(argv[2], nullptr, 10);
  const int side = argc == 4 ? static_cast<int>(std::strtol(argv[3], nullptr, 10)) : 70;
  if (rows < 1 || rows > 10'000'000 || side < 1 || side > 4096) {
    std::fprintf(stderr, "bench_server_make_pack: ROWS 1 to 10,000,000, SIDE 1 to 4096\n");
    return 2;
  }
  std::filesystem::create_directories(dir / "pictures");
  {
    std::ofstream csv(dir / "questions.csv", std::ios::trunc);
    csv << "position,question,correct,wrong1,wrong2,wrong3,picture,licence\n";
    for (long i = 1; i <= rows; ++i) {
      csv << i << ",\"Synthetic question " << i << ", which answer is right?\",Right " << i
          << ",Wrong a" << i << ",Wrong b" << i << ",Wrong c" << i << ",pictures/" << i
          << ".png,CC0\n";
    }
  }
  std::atomic<long> next{1};
  std::atomic<bool> failed{false};
  auto work = [&] {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, side, side, 24, SDL_PIXELFORMAT_RGB24);
    if (!s) {
      failed = true;
      return;
    }
    for (long i; (i = next.fetch_add(1)) <= rows && !failed;) {
      std::mt19937_64 noise(static_cast<std::uint64_t>(i) * 0x9E3779B97F4A7C15ULL);
      for (int y = 0; y < side; ++y) {
        auto* row = static_cast<Uint8*>(s->pixels) + static_cast<std::size_t>(y) * s->pitch;
        for (int x = 0; x < side * 3; x += 8) {
          const std::uint64_t bits = noise();
          for (int k = 0; k < 8 && x + k < side * 3; ++k) row[x + k] = static_cast<Uint8>(bits >> (8 * k));
        }
      }
      const std::string path = (dir / "pictures" / (std::to_string(i) + ".png")).string();
      if (IMG_SavePNG(s, path.c_str()) != 0) failed = true;
    }
    SDL_FreeSurface(s);
  };
  IMG_Init(IMG_INIT_PNG);
  std::vector<std::thread> threads;
  const unsigned n = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned t = 0; t < n; ++t) threads.emplace_back(work);
  for (auto& t : threads) t.join();
  if (failed) {
    std::fprintf(stderr, "bench_server_make_pack: cannot write the pictures in %s\n", dir.c_str());
    return 1;
  }
  return 0;
}
