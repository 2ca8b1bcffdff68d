#include "ownfiles/leftovers.h"

#include <gtest/gtest.h>

// Which names are taken for the tool's own short-lived files: every form
// the tool writes, "-N" after the process number included, and none of the
// names that only come close.
TEST(Leftovers, OnlyTheNamesTheToolGivesItsShortLivedFilesAreTaken) {
    struct Case {
        const char* name;
        bool leftover;
        bool backup;
    };
    const Case cases[] = {
        {"sound.mul.2024.old", true, true},
        {"soundidx.mul.7-2.old", true, true},
        {"sound.mul.5.tmp", true, false},
        {"soundidx.mul.5-13.tmp", true, false},
        {"BRV_EXTRACTED.txt.9.tmp", true, false},
        {"BRV_JOURNAL.txt.9.tmp", true, false},
        {"BRV_SOUNDS.html.3.tmp", true, false},
        {"~brevalt.12.i_0_a.wav", true, false},
        {"~brevalt.12-1.i_0_a.old", true, false},
        {"sound.mul", false, false},
        {"sound.mul.old", false, false},
        {"sound.mul..old", false, false},
        {"sound.mul.12a.old", false, false},
        {"sound.mul.12-.tmp", false, false},
        {"sound.mul.12.bak", false, false},
        {"xsound.mul.12.tmp", false, false},
        {"BRV_LOG.txt.12.tmp", false, false},
        {"~brevalt.12.", false, false},
        {"~brevalt.x.i_0_a.wav", false, false},
        {"i_0_bell.wav", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        bool backup = !c.backup;
        EXPECT_EQ(is_leftover_name(c.name, backup), c.leftover) << c.name;
        EXPECT_EQ(backup, c.backup) << c.name;
    }
}
