// Process entry of the system-state watchdog.
int main() { return 0; }
