// Entry point; the run itself lives in run.cpp.
int main() { return 0; }
