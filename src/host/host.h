// Our stand-in for the hosting platform: the objects that make and convert frames.
#pragma once

namespace drevo {

/// Makes the service object and the converter the built-in classes of their identifiers. Only the first call acts.
void RegisterHostClasses();

}  // namespace drevo
