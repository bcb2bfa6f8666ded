#pragma once
// A suite of tests that log in to the viewer: its resources registered, and
// the password hash at its cheapest for the suite (the interactive cost back
// after it).
#include <gtest/gtest.h>
#include <sodium.h>

#include "engine/login_store.h"
#include "resources.h"

namespace windowtest {

class LoginSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        RegisterViewerResources();
        engine::SetPasswordHashLimits(crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN);
    }
    static void TearDownTestSuite()
    {
        engine::SetPasswordHashLimits(crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE);
    }
};

}  // namespace windowtest
