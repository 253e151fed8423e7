echo "no e2e yet"
