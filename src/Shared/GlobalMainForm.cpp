/*
 * Defines the two shared global pointers, both null until assigned.
 */
#include "Shared/GlobalMainForm.h"

namespace pagelark::shared {

TGlobalMainForm* GlobalMainForm = nullptr;
TApplicationControl* GlobalApplication = nullptr;

}  // namespace pagelark::shared
