// Running statistics of samples (Welford's method): count, mean, the sum
// of squared deviations, the smallest and the largest sample.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>

class YRunningStatistics {
 public:
  void Push(double x) {
    ++m_count;
    m_oldMean = m_newMean;
    m_oldSum = m_newSum;
    m_newMean = m_count == 1 ? x : m_oldMean + (x - m_oldMean) / double(m_count);
    m_newSum = m_count == 1 ? 0.0 : m_oldSum + (x - m_oldMean) * (x - m_newMean);
    if (x < m_minimum) m_minimum = x;
    if (x > m_maximum) m_maximum = x;
  }
  uint64_t Count() const { return m_count; }
  double Mean() const { return m_count ? m_newMean : 0.0; }
  // sqrt(sum / (N - 1)); 0 with fewer than two samples.
  double StandardDeviation() const {
    return m_count > 1 ? std::sqrt(m_newSum / double(m_count - 1)) : 0.0;
  }
  double Minimum() const { return m_minimum; }
  double Maximum() const { return m_maximum; }

 private:
  uint64_t m_count = 0;
  double m_oldMean = 0.0, m_newMean = 0.0, m_oldSum = 0.0, m_newSum = 0.0;
  double m_minimum = DBL_MAX;
  double m_maximum = -DBL_MAX;
};
