// korvel87: the structural-equation engine.
int main() { return 0; }
