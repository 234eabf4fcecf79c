#pragma once
// Console output as usual, and each benchmark's fastest CPU time per
// iteration kept by name, for a table of ratios at the end. With
// repetitions each benchmark keeps its fastest repetition: on a shared
// machine interference only ever adds time.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

class FastestReporter : public benchmark::ConsoleReporter {
 public:
  FastestReporter() : ConsoleReporter(OO_Tabular) {}  // plain text: it ends up in files

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      const std::string name = r.run_name.str();
      const double ns = r.GetAdjustedCPUTime();
      const auto it = ns_.find(name);
      if (it == ns_.end() || ns < it->second) ns_[name] = ns;
    }
  }

 protected:
  // The fastest time of the named benchmark [ns], or nullptr if it did not
  // run (filtered out).
  const double* fastest(const std::string& name) const {
    const auto it = ns_.find(name);
    return it == ns_.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::string, double> ns_;
};
