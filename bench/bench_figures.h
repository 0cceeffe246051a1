// The bench's figures: formatting and the statistics every case reports.
#pragma once

#include <string>
#include <vector>

// printf into a string (up to 511 characters).
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
double Median(std::vector<double> v);
// The value at fraction p (0..1) of the sorted samples, nearest rank.
double Percentile(std::vector<double> v, double p);
std::string Micro(double seconds);      // "12.34 us"
std::string Milli(double seconds);      // "12.34 ms"
std::string Ratio(double a, double b);  // "1.23", "-" without a reference
