// The stand-in table against what a crashed or foreign creator leaves behind, and the owner-only
// default of the tables it makes.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <string>

#include "plantlib/libsh.hpp"
#include "shm_fixture.hpp"
#include "test_support.hpp"

using namespace plantlib;

namespace {

class ShmFaults : public shm_fixture::ShmTest {
protected:
    // An object of `size` bytes holding `bytes` at its start, as a creator killed before it sized
    // or filled the object leaves it.
    void raw_object(std::size_t size, const std::string& bytes = {}) {
        const int fd = shm_open(object().c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
        if (!bytes.empty()) {
            ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
        }
        close(fd);
    }
};

TEST_F(ShmFaults, ObjectsShorterThanTheirHeaderGiveAnEmptyTable) {
    libsh_header h{};
    std::memcpy(h.magic, LIBSH_MAGIC, sizeof h.magic);
    h.version = LIBSH_VERSION;
    h.header_size = sizeof h;
    h.item_size = sizeof(libsh_item);
    h.count = 1;
    const std::string header(reinterpret_cast<const char*>(&h), sizeof h);
    struct Case {
        const char* what;
        std::size_t size;
        std::string bytes;
    };
    const Case cases[] = {
        {"created, never sized", 0, {}},
        {"cut inside the header", sizeof h - 1, header.substr(0, sizeof h - 1)},
        {"record cut short", sizeof h + sizeof(libsh_item) - 1, header},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        raw_object(c.size, c.bytes);
        testing::internal::CaptureStderr();
        {
            const KelLibSh mem;
            EXPECT_EQ(mem.size(), 0u);
            EXPECT_TRUE(mem.copy().empty());
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(object()), std::string::npos) << err;
        libsh_table::remove_object(object());
    }
}

TEST_F(ShmFaults, TablesAreOwnerOnlyWhateverTheUmask) {
    const mode_t old = umask(0);
    auto t = libsh_table::Table::create(object(), 1);
    umask(old);
    struct stat st {};
    ASSERT_EQ(stat(("/dev/shm" + object()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The control system removes its table (a restart) while the viewer has it open: the mapping the
// viewer holds stays valid, reads and writes go on without a fault until the viewer reopens.
TEST_F(ShmFaults, RemovedTableStaysReadableUntilClosed) {
    make({{"a", 'L', shm_fixture::raw<std::int64_t>(5)}});
    KelLibSh mem;
    libsh_table::remove_object(object());
    table_ = libsh_table::Table();
    EXPECT_EQ(mem.read("a"), CellValue(5));
    mem.write("a", CellValue(6));
    EXPECT_EQ(mem.read("a"), CellValue(6));
}

}  // namespace
