// The register as a call and --post-pending use it: a finished application
// goes in beside its outbox entry, before the closing screen, and its
// posting's outcome follows. A register that cannot take either (locked past
// its time-out, a full disk, a damaged database) costs no application: the
// sysop's log says why, and the record waits in register-pending/ until the
// next door start or --post-pending adds it.
#pragma once

#include <functional>
#include <string>

#include "app/forms/application_record.h"
#include "platform/register.h"

namespace kestra {

using RegisterSay = std::function<void(const std::string&)>;

// The application as the register keeps it: its CP437 texts in UTF-8.
RegisteredApplication RegisteredOf(const ApplicationRecord& record);
// An application record (application.json) read back; kRefused when the text
// is no whole record.
Result<RegisteredApplication> RegisteredOfJson(const std::string& json);

// Submits the finished application; when the register cannot take it, its
// record is kept in register-pending/ and say is told why. False when the
// register does not have it now.
bool RegisterApplication(const std::string& dataDirectory, const ApplicationRecord& record,
                         const RegisterSay& say);

// Records the posting's outcome (by who: "door", "--post-pending"); kept in
// register-pending/ when the register cannot take it.
void RegisterPosting(const std::string& dataDirectory, const std::string& id, bool posted,
                     const std::string& detail, const std::string& who, const RegisterSay& say);

struct RegisterCatchUp {
  int added = 0;  // records the register took and that were removed
  int left = 0;   // records still waiting
  std::string report;  // a line for each left, and why; empty when all went in
};
// Adds what waits in register-pending/ to the register and removes each
// record it took. Costs one look at the folder when there is nothing.
RegisterCatchUp AddPendingToRegister(const std::string& dataDirectory, const std::string& who);

}  // namespace kestra
