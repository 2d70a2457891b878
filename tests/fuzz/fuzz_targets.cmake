# Names of the fuzz targets; each is tests/fuzz/<name>.cpp with seeds in tests/fuzz/seeds/<name>/.
set(VIGILARO_FUZZ_TARGETS
    fuzz_settings_file
    fuzz_list_file
    fuzz_mail_encodings)
