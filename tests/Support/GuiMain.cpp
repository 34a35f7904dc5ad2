// GoogleTest entry for tests that need GTK on a real (virtual) display.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!gtk_init_check(&argc, &argv)) {
        // Listing the tests needs no display.
        if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
        fprintf(stderr, "no display; run these tests through run-under-x.sh\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
