// Entry of the test binaries below the interface: a QCoreApplication, then GoogleTest. No GUI
// application object exists, so a unit that needs one fails here.
#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
