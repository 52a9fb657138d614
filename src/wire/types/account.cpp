// The account, the translation models with their prices, the service's state, the concurrency setting
// and the sign-in events.
#include "wire/types/build.h"

namespace lurafe::wire::types {
using namespace build;
namespace {

// Every descriptor below is declared under this module path.
constexpr std::string_view kModule = "lurafe_app::commands::account";

// The registry parameter is unused here; it is taken only to match the signature the descriptors
// point to. Each description begins with one blank, as stored.
Definition lurafe_account(Registry&) {
  return record({field("signed_in", boolean()),
                 field("email", opt(text()), " None while the translation service cannot be reached."),
                 field("credits", opt(f64()), " One decimal (tenths of a credit)."),
                 field("base_only_credits", opt(f64()), " Part of `credits` that pays for the base model only (sign-up)."),
                 field("device", opt(text()), " This computer's name.")});
}

Definition translation_model(Registry&) {
  return record({field("id", text()), field("read_page_price", f64(), " A page read and translated with it."),
                 field("page_price", f64(), " A page translated again."), field("line_price", f64()),
                 field("base", boolean(), " The one sign-up credits pay for.")});
}

// Models are referred to through kTranslationModel, so the model record is defined once and listed
// by reference.
Definition translation_models(Registry& r) {
  return record({field("models", r.list_of(r.reference(kTranslationModel))), field("default", text()),
                 field("reader_default", opt(text()))});
}

Definition service_status(Registry&) { return record({field("imaging", text()), field("since", opt(text()))}); }

// Counts are u32; server_limit stays optional because it is null until the account's limit is
// known.
Definition concurrency_setting(Registry&) {
  return record({field("requests", u32()), field("max", u32()), field("server_limit", opt(u32()))});
}

// A union tagged by a `type` key with snake_case variant naming; SignedIn carries the account by
// reference to kLurafeAccount rather than repeating its fields.
Definition sign_in_event(Registry& r) {
  return union_of({fields_variant("Code", {field("user_code", text()), field("url", text())},
                                  " Show `user_code`; the browser was opened at `url`."),
                   fields_variant("SignedIn", {field("account", r.reference(kLurafeAccount))}),
                   fields_variant("Failed", {field("reason", text())},
                                  " Denied, expired or unreachable: offer to start again.")},
                  snake_case("type"));
}

}  // namespace

// An empty string gives the account record no description of its own.
const Descriptor kLurafeAccount{kModule, "LurafeAccount", "", &lurafe_account};
const Descriptor kTranslationModel{kModule, "TranslationModel",
                                   " A translation model that the translation service offers, with its prices in credits.",
                                   &translation_model};
// Multi-line descriptions continue with "\n " so that every line begins with one blank, matching
// the field descriptions.
const Descriptor kTranslationModels{
    kModule, "TranslationModels",
    " The models offered, in the order to show them; the one the translation service starts\n"
    " new projects with; the reader's own default (Settings), if any.",
    &translation_models};
const Descriptor kServiceStatus{
    kModule, "ServiceStatus",
    " Whether the translation service's image service is `ok`, `busy` or `down`, and since\n"
    " when; `unreachable` when the service does not answer.",
    &service_status};
const Descriptor kConcurrencySetting{
    kModule, "ConcurrencySetting",
    " Settings › Requests at once: the reader's number, the most the setting takes, and the\n"
    " account's limit on the translation service once known.",
    &concurrency_setting};
// Like the account, the sign-in event has no description of its own; only its variants carry text.
const Descriptor kSignInEvent{kModule, "SignInEvent", "", &sign_in_event};

}  // namespace lurafe::wire::types
