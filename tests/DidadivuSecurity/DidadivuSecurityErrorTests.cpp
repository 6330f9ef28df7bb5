/*
 * Checks the user-facing sentence that errorDescription gives for the library's own errors, for
 * standard exceptions and for thrown values that are neither.
 */
#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>
#include <string>

#include "DidadivuSecurity/DidadivuSecurityError.h"

using namespace DidadivuSecurity;

TEST(DidadivuSecurityErrorTest, ErrorDescriptionOfEachKindOfException) {
    struct Case {
        const char* name;
        std::exception_ptr error;
        std::string description;
    };
    // Exception pointers let one table hold unrelated types. The int 42 has no what() to ask, so
    // it must fall back to the fixed text.
    const Case cases[] = {
        // A security error gives its sentence, not the debug form what() holds.
        {"security error", std::make_exception_ptr(DidadivuSecurityError::certificateStorageFailed("disk full")),
         "Certificate storage failed: disk full"},
        {"pin mismatch", std::make_exception_ptr(DidadivuSecurityError::pinMismatch("AA", "BB")),
         "Certificate fingerprint mismatch: expected AA, got BB"},
        {"standard exception", std::make_exception_ptr(std::runtime_error("no transport")), "no transport"},
        {"anything else", std::make_exception_ptr(42), "unknown error"},
    };
    for (const auto& c : cases) EXPECT_EQ(errorDescription(c.error), c.description) << c.name;
}
