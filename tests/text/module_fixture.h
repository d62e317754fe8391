#pragma once
// A pack built in memory and handed to the table load the way the file
// redirection's bring-up would leave it, and a fresh table per test.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "redirect/redirect.h"
#include "support/tiny_pack.h"
#include "text/text.h"

inline std::string repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// Installs a pack holding `files`, or none when `files` is null. Packs and
// tables are leaked on purpose: texts handed out stay valid for the process.
void installPack(const std::vector<testpack::File>* files);
void forgetTable();
std::map<int32_t, std::string> publishedTable();

class ModuleFixture : public ::testing::Test {
protected:
    void SetUp() override { forgetTable(); }
    void TearDown() override { forgetTable(); }

    void loadTable(const std::string& json, testpack::Method method = testpack::Method::Stored)
    {
        const std::vector<testpack::File> files = {{"STRINGS.JSON", json, method}};
        installPack(&files);
        loadTranslationTable();
    }
};
