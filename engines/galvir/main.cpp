// galvir27: the data-preparation engine.
int main() { return 0; }
