/*
 * Turns raw benchmark samples into the statistics and short texts that report rows show; the
 * statistics take their samples by value, so sorting leaves the caller's order alone.
 */
#include "bench/bench_figures.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

std::string Format(const char* format, ...) {
  char buf[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  return buf;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // Adding 0.5 before truncating rounds to the nearest rank: 10 samples at p = 0.99 give 8.91 +
  // 0.5, index 9.
  const size_t at = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(at, v.size() - 1)];
}

std::string Micro(double seconds) { return Format("%.2f us", seconds * 1e6); }
std::string Milli(double seconds) { return Format("%.2f ms", seconds * 1e3); }
std::string Ratio(double a, double b) { return b > 0 ? Format("%.2f", a / b) : std::string("-"); }
