// Error texts for the client's messages.
#include <string>

#include "platform/Types.h"

// Until the error-text service is wired in, failures print their code alone.
std::string ErrorTextFor(HRESULT) { return {}; }
