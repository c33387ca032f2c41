#pragma once
// A fresh folder under the system's temporary folder, removed with everything in it when it
// goes: as an object (for fixtures made once per program) and as a test fixture (one per case).

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

class TTempFolder {
 public:
  // Prefix names the folder, so that one left by a killed run tells whose it was.
  explicit TTempFolder(std::string_view prefix = "ny-test") {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (mkdtemp(pattern.data())) dir_ = pattern;
  }
  ~TTempFolder() { Remove(); }
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

  // False when the folder could not be made; Dir is then empty.
  bool Ok() const { return !dir_.empty(); }
  const std::filesystem::path& Dir() const { return dir_; }
  // A name in the folder; throws when there is no folder, so that no test writes beside it.
  std::string Path(const std::string& name) const {
    if (dir_.empty()) throw std::runtime_error("no temporary folder for " + name);
    return (dir_ / name).string();
  }
  // Removes the folder at once; Ok is false afterwards.
  void Remove() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    dir_.clear();
  }

 private:
  std::filesystem::path dir_;
};

// A test whose every case gets its own fresh folder dir_.
class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::make_unique<TTempFolder>();
    ASSERT_TRUE(folder_->Ok());
    dir_ = folder_->Dir();
  }
  void TearDown() override { folder_.reset(); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;

 private:
  std::unique_ptr<TTempFolder> folder_;
};
