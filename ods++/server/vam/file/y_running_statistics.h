// Count, mean, sum of squared deviations, minimum and maximum of a series
// of values, kept without the values (Welford's online update). Not
// locked: one thread at a time.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>

class YRunningStatistics {
 public:
  void Add(double value) {
    if (value > m_maximum) m_maximum = value;
    if (value < m_minimum) m_minimum = value;
    ++m_count;
    if (m_count == 1) {
      m_previousMean = m_mean = value;
      m_previousVarianceSum = 0.0;
      return;
    }
    m_mean = m_previousMean + (value - m_previousMean) / double(m_count);
    m_varianceSum = m_previousVarianceSum + (value - m_mean) * (value - m_previousMean);
    m_previousMean = m_mean;
    m_previousVarianceSum = m_varianceSum;
  }

  uint64_t Count() const { return m_count; }
  // 0 without values.
  double Mean() const { return m_count > 0 ? m_mean : 0.0; }
  double VarianceSum() const { return m_varianceSum; }
  // sqrt(variance sum / (count - 1)); 0 with fewer than two values.
  double StandardDeviation() const {
    return m_count > 1 ? std::sqrt(m_varianceSum / double(m_count - 1)) : 0.0;
  }
  // The largest finite double (minimum) and the lowest (maximum) until a
  // value is added.
  double Minimum() const { return m_minimum; }
  double Maximum() const { return m_maximum; }

 private:
  uint64_t m_count = 0;
  double m_previousMean = 0.0;
  double m_mean = 0.0;
  double m_previousVarianceSum = 0.0;
  double m_varianceSum = 0.0;
  double m_minimum = DBL_MAX;
  double m_maximum = -DBL_MAX;
};
