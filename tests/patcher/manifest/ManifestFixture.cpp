#include "ManifestFixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

namespace fs = std::filesystem;

namespace manifest_test {

TempDir::TempDir() {
    std::string pattern = "/tmp/zelvantestXXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

void WriteFile(const std::string& path, const std::string& content, mode_t mode) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    ::chmod(path.c_str(), mode);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string Md5Of(const std::string& content) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_Digest(content.data(), content.size(), digest, &length, EVP_md5(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned i = 0; i < length; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 15];
    }
    return text;
}

std::map<std::string, std::string> TreeFingerprint(const std::string& root) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string path = entry.path().string();
        struct stat st {};
        ::lstat(path.c_str(), &st);
        std::ostringstream line;
        line << std::oct << (st.st_mode & 0170000) << ' ' << (st.st_mode & 07777) << std::dec << ' ' << st.st_uid << ':'
             << st.st_gid << ' ';
        if (S_ISLNK(st.st_mode)) {
            line << "-> " << fs::read_symlink(path).string();
        } else if (S_ISREG(st.st_mode)) {
            line << Md5Of(ReadFile(path));
        }
        entries[fs::relative(path, root).string()] = line.str();
    }
    return entries;
}

}  // namespace manifest_test
