// Placeholder until the simulation lands.
int main() { return 0; }
