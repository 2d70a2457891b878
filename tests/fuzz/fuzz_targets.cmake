# Names of the fuzz targets; each is tests/fuzz/<name>.cpp with seeds in tests/fuzz/seeds/<name>/.
set(VIGILARO_FUZZ_TARGETS
    fuzz_settings_file
    fuzz_list_file
    fuzz_mask_file
    fuzz_bmp_read
    fuzz_raw_dib
    fuzz_jpeg_memory
    fuzz_gif_writer
    fuzz_mail_encodings
    fuzz_avi_reader
    fuzz_ipcam_list
    fuzz_mjpeg_parts
    fuzz_toml_settings
    fuzz_web_users)
