// The register of applications as the review and the applicant's screens
// see it: its records in the door's CP437, its states by their words.
#pragma once

#include <memory>
#include <string>

#include "app/application_book.h"
#include "platform/result.h"

namespace kestra {

// Opens the register in the data directory (a host path).
Result<std::unique_ptr<ApplicationBook>> OpenRegisterBook(const std::string& dataDirectory);

}  // namespace kestra
