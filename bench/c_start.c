/* The reference for a script's send: a C program that starts, looks at
   its arguments and exits. Its start is the least a program's start can
   be. */
int main(int argc, char** argv) { return argc > 0 && argv[0] != 0 ? 0 : 1; }
