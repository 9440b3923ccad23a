// Builds a form from its stored description: the form's own settings, then each element it
// holds, made by class name, named, owned by the form and given its settings by their published
// names.
#pragma once

#include <string>

#include "toolkit/FormDescription.h"
#include "toolkit/Forms.h"
#include "toolkit/PublishedClasses.h"

namespace ko {

/// Reads ADescription (called ASource in messages) into AForm, whose class must be the one the
/// description's outer block names and one of AClasses, as must every element's. Raises
/// EFormDescriptionError naming the line and what is wrong: a syntax error, an unknown class,
/// an unknown setting, a value of the wrong kind, two elements of one name, a block nested in an
/// element. Elements made before the failure stay owned by AForm, which frees them.
void ReadFormDescription(TForm& AForm, const std::string& ADescription, const std::string& ASource,
                         const TPublishedClasses& AClasses);

}  // namespace ko
