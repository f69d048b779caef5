// The reference for a script's send: a program that maps QtCore, uses it
// once and exits. Its start is the least a Qt program's start can be.
#include <QString>

int main(int argc, char** argv) { return QString::fromLocal8Bit(argv[argc - 1]).isEmpty() ? 1 : 0; }
