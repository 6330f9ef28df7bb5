/*
 * Checks how host certificates and their private keys are stored, loaded, created and replaced, on
 * disk and in memory. Most tests run on a fixture that gives each one a fresh temporary folder,
 * put files there directly or through a CertificateManager, and then compare the bytes and
 * permissions on disk with what the manager returned. A manager loads through its store and
 * generates a pair only when the store reports nothing, so a damaged store has to surface as an
 * error and not as an empty one.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "DidadivuSecurity/CertificateManager.h"
#include "DidadivuSecurity/DidadivuSecurityError.h"
#include "DidadivuSecurity/FileCertificateStore.h"
#include "DidadivuSecurity/InMemoryCertificateStore.h"
#include "DidadivuSecurity/SelfSignedCertificateGenerator.h"
#include "Support/Uuid.h"

using namespace DidadivuSecurity;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Gives each test its own random root, removed afterwards. folder_ is only named, not created, so
// a test starts from the first-run state. The members are public because the table of cases
// reaches them through a reference to this base class, which protected access would forbid.
class CertificateStoreTest : public ::testing::Test {
public:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("didadivu-cert-" + Support::Uuid::random().string());
        fs::create_directories(root_);
        folder_ = root_ / "Didadivu";
    }
    void TearDown() override { fs::remove_all(root_); }

    static void write(const fs::path& path, const Bytes& bytes) {
        fs::create_directories(path.parent_path());
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before a store reads it.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // A file that cannot be opened yields empty bytes, so a comparison with real content fails
    // instead of throwing.
    static Bytes read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static mode_t mode(const fs::path& path) {
        // Zeroed first, so a failed stat gives mode 0. The mask below removes the file type and
        // keeps only the permission bits.
        struct stat info {};
        stat(path.c_str(), &info);
        return info.st_mode & 07777;
    }
    // Each call builds a new manager and a new store. Calling it twice on one folder therefore
    // shows what was really written to disk, not what an object remembered.
    CertificateManager manager(const fs::path& folder) {
        return CertificateManager(std::make_unique<FileCertificateStore>(folder), "Didadivu Host", 3650);
    }
    fs::path cert() const { return folder_ / "host_cert.der"; }
    fs::path key() const { return folder_ / "host_key.bin"; }

    static const HostCertificate& sample() {
        // Generated on first use and then shared, so repeated calls return the same certificate
        // with the same key. The tests depend on this when they write the two parts in separate
        // calls.
        static const HostCertificate value = SelfSignedCertificateGenerator::generate("Didadivu Host", 3650);
        return value;
    }
    static const HostCertificate& otherSample() {
        // Uses the same name and the same last argument as the first sample, so a mixed pair
        // differs in its keys and not in how it was requested.
        static const HostCertificate value = SelfSignedCertificateGenerator::generate("Didadivu Host", 3650);
        return value;
    }

    fs::path root_;
    fs::path folder_;
};

}  // namespace

TEST_F(CertificateStoreTest, FolderStatesTable) {
    enum class Outcome { nothing, loaded, storageError };
    struct Case {
        const char* name;
        std::function<void(const CertificateStoreTest&)> prepare;
        Outcome outcome;
    };
    // The certificate decides whether something is stored: a key alone counts as nothing, while a
    // certificate alone loads. Once a certificate file is there, damage to it or a key that does
    // not fit is an error, not an empty store.
    const std::vector<Case> cases = {
        {"missing folder", [](const auto&) {}, Outcome::nothing},
        {"empty folder", [](const auto& t) { fs::create_directories(t.folder_); }, Outcome::nothing},
        {"key only", [](const auto& t) { write(t.key(), *sample().privateKeyRepresentation); }, Outcome::nothing},
        {"certificate only", [](const auto& t) { write(t.cert(), sample().certificateDER); }, Outcome::loaded},
        {"matching pair",
         [](const auto& t) {
             write(t.cert(), sample().certificateDER);
             write(t.key(), *sample().privateKeyRepresentation);
         },
         Outcome::loaded},
        {"empty certificate", [](const auto& t) { write(t.cert(), {}); }, Outcome::storageError},
        {"damaged certificate",
         [](const auto& t) {
             Bytes damaged = sample().certificateDER;
             damaged.resize(damaged.size() / 2);
             write(t.cert(), damaged);
             write(t.key(), *sample().privateKeyRepresentation);
         },
         Outcome::storageError},
        {"mismatched pair",
         [](const auto& t) {
             write(t.cert(), sample().certificateDER);
             write(t.key(), *otherSample().privateKeyRepresentation);
         },
         Outcome::storageError},
        {"key of wrong length",
         [](const auto& t) {
             write(t.cert(), sample().certificateDER);
             write(t.key(), Bytes(96, 0x04));
         },
         Outcome::storageError},
        {"certificate path is a folder", [](const auto& t) { fs::create_directories(t.cert()); },
         Outcome::storageError},
    };
    for (const auto& c : cases) {
        // Clears what the previous case left, or its key file would turn "certificate only" into
        // another case.
        fs::remove_all(folder_);
        c.prepare(*this);
        FileCertificateStore store(folder_);
        try {
            const auto loaded = store.loadCertificate();
            EXPECT_EQ(c.outcome == Outcome::loaded, loaded.has_value()) << c.name;
            // Needed besides the check above: a store that wrongly returned nothing for a damaged
            // folder would compare false with false there and pass.
            EXPECT_NE(c.outcome, Outcome::storageError) << c.name;
            if (loaded) {
                EXPECT_EQ(loaded->certificateDER, sample().certificateDER) << c.name;
            }
        } catch (const DidadivuSecurityError& error) {
            EXPECT_EQ(c.outcome, Outcome::storageError) << c.name << ": " << error.what();
            EXPECT_EQ(error.kind(), DidadivuSecurityError::Kind::certificateStorageFailed) << c.name;
        }
    }
}

TEST_F(CertificateStoreTest, CurrentOrCreateMakesOncePersistsAndReloads) {
    auto first = manager(folder_).currentOrCreate();
    EXPECT_EQ(read(cert()), first.certificateDER);
    EXPECT_EQ(read(key()), *first.privateKeyRepresentation);
    EXPECT_EQ(mode(key()), 0600u);

    // A fresh manager has only the files to go by, so equality shows that the certificate and key
    // both survived the round trip.
    const auto again = manager(folder_).currentOrCreate();
    EXPECT_EQ(again, first);
    EXPECT_EQ(again.sha256Fingerprint(), first.sha256Fingerprint());
    // 32 digest bytes give 64 hex digits and 31 colons.
    EXPECT_EQ(first.sha256Fingerprint().size(), 95u);

    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder_)) ++entries;
    EXPECT_EQ(entries, 2u) << "no temporary files are left";
}

TEST_F(CertificateStoreTest, AFirstRunMakesItsFoldersTheOwnersAlone) {
    // Even with a umask that leaves new folders open to everyone.
    struct OpenUmask {
        // The umask belongs to the whole process. Setting it in a member and restoring it in the
        // destructor keeps it from leaking into other tests, even if the code below throws.
        mode_t old = ::umask(0);
        ~OpenUmask() { ::umask(old); }
    } openUmask;
    const fs::path data = root_ / "share";
    const fs::path folder = data / "Didadivu";
    const auto created = manager(folder).currentOrCreate();
    // Neither folder exists yet. With this umask, plainly created folders would get 0777, so both
    // new levels must have been restricted explicitly.
    EXPECT_EQ(mode(data), 0700u);
    EXPECT_EQ(mode(folder), 0700u);
    EXPECT_EQ(mode(folder / "host_key.bin"), 0600u);
    // The certificate is public; nobody but the owner may change it.
    EXPECT_EQ(mode(folder / "host_cert.der") & 0022u, 0u);
    EXPECT_EQ(read(folder / "host_cert.der"), created.certificateDER);
}

TEST_F(CertificateStoreTest, KeyOnlyFolderGetsANewPair) {
    // Without a certificate this key counts as nothing stored, so a new pair is generated and the
    // leftover file is overwritten.
    write(key(), Bytes(97, 0x01));
    const auto created = manager(folder_).currentOrCreate();
    EXPECT_EQ(read(key()), *created.privateKeyRepresentation);
}

TEST_F(CertificateStoreTest, DamagedStoreIsReportedNotReplaced) {
    // 30 00 is an empty DER sequence: well-formed, but no certificate. The load error must reach
    // the caller, because treating it as an empty store would overwrite the files.
    write(cert(), {0x30, 0x00});
    EXPECT_THROW(manager(folder_).currentOrCreate(), DidadivuSecurityError);
    EXPECT_EQ(read(cert()), (Bytes{0x30, 0x00})) << "the user's files are left for inspection";
}

TEST_F(CertificateStoreTest, RotateReplacesBothFilesAndKeepsOwnerOnlyKey) {
    auto m = manager(folder_);
    const auto before = m.currentOrCreate();
    // Loosens the old key file first, so the check for 0600 below fails if rotation carries over
    // the mode of the file it replaces.
    chmod(key().c_str(), 0644);
    const auto after = m.rotate();
    EXPECT_NE(after.sha256Fingerprint(), before.sha256Fingerprint());
    EXPECT_EQ(read(cert()), after.certificateDER);
    EXPECT_EQ(read(key()), *after.privateKeyRepresentation);
    EXPECT_EQ(mode(key()), 0600u);
    EXPECT_EQ(manager(folder_).currentOrCreate(), after);
}

TEST_F(CertificateStoreTest, SaveUnderAPlainFileFailsAndKeepsOldContent) {
    write(root_ / "plain", {0x01});
    // The parent is a regular file, so the folder cannot be created and saving has to fail.
    FileCertificateStore blocked(root_ / "plain" / "Didadivu");
    try {
        blocked.saveCertificate(sample());
        FAIL() << "expected a storage error";
    } catch (const DidadivuSecurityError& error) {
        EXPECT_EQ(error.kind(), DidadivuSecurityError::Kind::certificateStorageFailed);
    }
    EXPECT_EQ(read(root_ / "plain"), Bytes{0x01});

    auto m = manager(root_ / "plain" / "Didadivu");
    // The manager passes the storage error on rather than returning a certificate that was not
    // stored.
    EXPECT_THROW(m.currentOrCreate(), DidadivuSecurityError);
    EXPECT_THROW(m.rotate(), DidadivuSecurityError);
}

TEST_F(CertificateStoreTest, SavingWithoutKeyRemovesAStaleKey) {
    FileCertificateStore store(folder_);
    store.saveCertificate(sample());
    // The key from the first save does not belong to this certificate. Left in place, it would
    // make the next load fail as a mismatched pair, so saving without a key has to delete the
    // file.
    store.saveCertificate(HostCertificate{otherSample().certificateDER, std::nullopt});
    EXPECT_FALSE(fs::exists(key()));
    const auto loaded = store.loadCertificate();
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->privateKeyRepresentation.has_value());
}

TEST(InMemoryCertificateStoreTest, HoldsWhatWasSaved) {
    InMemoryCertificateStore store;
    EXPECT_FALSE(store.loadCertificate().has_value());
    const HostCertificate value{{1, 2, 3}, Bytes{4}};
    store.saveCertificate(value);
    EXPECT_EQ(store.loadCertificate(), value);
    // An absent key is part of the value: it differs from a present one and equals another absent
    // one.
    EXPECT_NE((HostCertificate{{1, 2, 3}, std::nullopt}), value);
    EXPECT_EQ((HostCertificate{{1, 2, 3}, std::nullopt}), (HostCertificate{{1, 2, 3}, std::nullopt}));

    // The bytes 1, 2, 3 are no DER certificate, so parsing them would fail. Checking the content
    // is the work of FileCertificateStore, not of the manager or of this store.
    CertificateManager manager(std::make_unique<InMemoryCertificateStore>(value), "Didadivu Host", 3650);
    EXPECT_EQ(manager.currentOrCreate(), value) << "a stored value is returned unchecked";
    EXPECT_NE(manager.rotate(), value);
}

TEST_F(CertificateStoreTest, MismatchedPairNamesTheFault) {
    write(cert(), sample().certificateDER);
    write(key(), *otherSample().privateKeyRepresentation);
    try {
        FileCertificateStore(folder_).loadCertificate();
        FAIL() << "expected a storage error";
    } catch (const DidadivuSecurityError& error) {
        // The table of folder states checks only the kind of error. This looks for the detail that
        // tells a user which file is at fault, and accepts other text around it.
        EXPECT_NE(error.text().find("host_key.bin does not belong to the certificate"), std::string::npos)
            << error.what();
    }
}
