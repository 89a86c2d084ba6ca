// The store's audit logger is the process's one, bound to the data folder of its first use. A
// test program whose tests read what they logged registers this environment: the logger gets a
// folder that lasts as long as the process.
#pragma once

#include "library/store/database.h"
#include "library/store/pairing_audit_logger.h"
#include "support/temp_data_dir.h"

#include <gtest/gtest.h>
#include <memory>

class AuditLogHome : public ::testing::Environment {
public:
    void SetUp() override
    {
        _home = std::make_unique<TempDataDir>();
        database::get_pairing_audit_logger();
    }
    void TearDown() override { _home.reset(); }

private:
    std::unique_ptr<TempDataDir> _home;
};
