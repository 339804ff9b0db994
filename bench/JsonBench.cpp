// Parse and compact rewrite of a 10 MB answer that holds a Base64 document (as the web service
// sends a download), through the plug-in's JSON layer and through RapidJSON's own reader and
// writer on the same text. Prints both times and their ratio; the goal is at most 1.5x.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "SuperObject.h"

namespace {

// The answer as PHP's json_encode writes it: "/" escaped, non-ASCII as \u escapes.
std::string MakeAnswer(std::size_t PayloadBytes) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 rng(12345);
  std::string b64;
  b64.reserve(PayloadBytes);
  while (b64.size() < PayloadBytes) b64.push_back(alphabet[rng() % 64]);
  b64.resize(b64.size() - 2);
  b64 += "==";
  std::string escaped;
  escaped.reserve(b64.size() + b64.size() / 32);
  for (char c : b64) {
    if (c == '/') escaped += "\\/";
    else escaped.push_back(c);
  }
  return "{\"error\":0,\"errorstr\":\"wynik poprawny\",\"id\":\"4711\",\"plik_nazwa\":\"4711.png\","
         "\"nazwa\":\"Jan \\u017c\\u00f3\\u0142w\",\"load_time\":\"2024-01-02 03:04:05\",\"plik\":\"" +
         escaped + "\"}";
}

template <class F>
double BestMs(int Runs, F&& Body) {
  double best = 1e300;
  for (int i = 0; i < Runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    Body();
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  return best;
}

}  // namespace

int main() {
  const std::string text = MakeAnswer(10u << 20);
  constexpr int runs = 15;
  std::size_t sink = 0;

  // Our layer's rewrite gives the service's text back unchanged.
  if (ParseJson(text)->AsJSon() != text) {
    std::fprintf(stderr, "rewrite differs from the answer\n");
    return 1;
  }

  const double ours = BestMs(runs, [&] {
    ISuperObject v = ParseJson(text);
    sink += v->AsJSon().size();
  });
  const double theirs = BestMs(runs, [&] {
    rapidjson::Document d;
    d.Parse(text.c_str(), text.size());
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> w(out);
    d.Accept(w);
    sink += out.GetSize();
  });

  std::printf("JSON parse + compact rewrite of a %.1f MB answer with a Base64 payload (best of %d)\n",
              text.size() / 1048576.0, runs);
  std::printf("  JSON layer (ParseJson + AsJSon):       %8.2f ms\n", ours);
  std::printf("  RapidJSON (Document::Parse + Writer):  %8.2f ms\n", theirs);
  std::printf("  ratio %.2fx (goal at most 1.50x): %s\n", ours / theirs, ours / theirs <= 1.5 ? "met" : "NOT met");
  std::printf("  (%zu bytes written)\n", sink);
  return 0;
}
