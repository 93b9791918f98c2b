/*
 * Keeps one process-wide integer that the getter reads, the setter overwrites and the reset
 * returns to 0.
 */
#include "text/default_code_page.h"

namespace orvix::text {

namespace {
int32_t default_code_page = 0;
}  // namespace

int32_t DefaultCodePage() { return default_code_page; }

void SetDefaultCodePage(int32_t codePage) { default_code_page = codePage; }

void ResetDefaultCodePageForTesting() { default_code_page = 0; }

}  // namespace orvix::text
