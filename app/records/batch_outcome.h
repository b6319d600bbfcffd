// The answer of a batch of file operations, one entry per path. Kept here, not with one producer:
// commands/ (moving files) and files/ (the Recycle Bin) both answer it, and the command layer's file
// operations are built without files/.
#pragma once

#include <string>
#include <vector>

#include "app/records/record.h"

namespace records {

struct BatchFailure {
  std::string path;
  std::string reason;
};

struct BatchOutcome {
  std::vector<std::string> succeeded;
  std::vector<BatchFailure> failed;
};

std::string write_json(const BatchOutcome& v);

template <>
struct Record<BatchFailure> {
  static constexpr std::string_view name = "BatchFailure";
  static constexpr auto fields = std::make_tuple(required("path", &BatchFailure::path), required("reason", &BatchFailure::reason));
};

template <>
struct Record<BatchOutcome> {
  static constexpr std::string_view name = "BatchOutcome";
  static constexpr auto fields =
      std::make_tuple(required("succeeded", &BatchOutcome::succeeded), required("failed", &BatchOutcome::failed));
};

}  // namespace records
