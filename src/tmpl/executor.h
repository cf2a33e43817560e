#pragma once
// Executing a template set: the text of the main (or a named) template,
// with values inserted, escaped for where they land, written piece by
// piece to an output. Before anything is written the set's templates are
// planned from the HTML around every action; an action that cannot be
// placed, a template that ends inside a tag, or a call of an unknown
// template fails then, with nothing written.

#include <string>
#include <string_view>

#include "tmpl/exec_status.h"
#include "tmpl/output.h"
#include "tmpl/plan.h"
#include "tmpl/set.h"
#include "tmpl/value.h"

namespace tallycard::tmpl {

struct ExecResult {
  ExecStatus Status = ExecStatus::kOk;
  std::string Message;
  bool ok() const { return Status == ExecStatus::kOk; }
};

// How execution finds the field that a one-link chain (".Name") names.
enum class FieldLookup : std::uint8_t {
  // Each action remembers, in the plan, the field its name found in the
  // type it last read: a range's rows are then read without comparing
  // names.
  kRemembered,
  // The name is compared at every read: what kRemembered must agree with.
  kByName,
};

// Executes the set's main template with `data` as the current value,
// planned into `plan`: emptied first, its room left to the caller, who may
// keep it for the next execution so that planning allocates nothing.
ExecResult execute(const Set& set, Value data, Output& out, Plan& plan,
                   FieldLookup lookup = FieldLookup::kRemembered);

// Executes the template `name` of the set.
ExecResult executeTemplate(const Set& set, std::string_view name, Value data, Output& out,
                           Plan& plan, FieldLookup lookup = FieldLookup::kRemembered);

// The same, planned into lists of their own.
ExecResult execute(const Set& set, Value data, Output& out);
ExecResult executeTemplate(const Set& set, std::string_view name, Value data, Output& out);

}  // namespace tallycard::tmpl
