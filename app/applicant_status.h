// What an applicant learns at the next call: one screen for each decision on
// their applications they have not yet seen, and which forms the menu holds
// back because an application of theirs is still being read or was accepted.
#pragma once

#include "app/application_book.h"
#include "app/forms/config.h"
#include "app/menu.h"
#include "door/door.h"

namespace kestra {

// The screen file shown above each decision when the sysop supplies it.
inline constexpr const char* kDecidedScreen = "decided";

// Shows each decision the applicant has not seen (the form, the date sent,
// the decision and the sysop's reason, then Enter), with an answer field for
// a sysop's question, and records that it was shown. Returns the forms the
// menu must not offer: those with an application pending or accepted. A
// register that cannot be read shows nothing and holds nothing back; the log
// says why.
FormDoneFlags TellApplicant(Door& door, const IniConfig& config, ApplicationBook& book,
                            const BookApplicant& applicant);

// A form entry is done for the menu when this call completed it or the
// applicant has an application of it that is not declined.
FormDoneFlags DoneForTheMenu(const FormDoneFlags& completedInCall, const FormDoneFlags& held);

}  // namespace kestra
