/*
 * Scripted FileChooser for tests: each dialog method returns whatever answer field the test set
 * beforehand. The save and folder methods also record the arguments they were given, so a test can
 * check what the code under test asked for.
 */
#pragma once
// File dialogs that answer from a script, so the tests open no real dialog.

#include <optional>
#include <string>
#include <vector>

#include "ui/list_dialogs.h"

namespace vigilaro::test {

struct FakeFileChooser : FileChooser {
    // Each answer is returned unchanged on every call until the test changes it; left unset, the
    // save and folder calls return std::nullopt and the open call returns an empty list.
    std::optional<std::string> saveAnswer;
    std::vector<std::string> openAnswer;
    std::optional<std::string> folderAnswer;

    struct SaveCall {
        std::string proposed, extension, filter;
    };
    // The save and folder calls append to these in call order, one entry per call.
    std::vector<SaveCall> saveCalls;
    std::vector<std::string> folderInitials;
    std::vector<std::string> folderTitles;

    std::optional<std::string> SaveFileName(QWidget*, const std::string& proposed,
                                            const std::string& extension,
                                            const std::string& filter) override {
        saveCalls.push_back({proposed, extension, filter});
        return saveAnswer;
    }
    // Open calls are not recorded, so a test can only observe them through the names they return.
    std::vector<std::string> OpenFileNames(QWidget*) override { return openAnswer; }
    std::optional<std::string> FolderName(QWidget*, const std::string& initial,
                                          const std::string& title) override {
        folderInitials.push_back(initial);
        folderTitles.push_back(title);
        return folderAnswer;
    }
};

}  // namespace vigilaro::test
