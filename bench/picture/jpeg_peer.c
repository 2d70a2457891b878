/* A minimal libjpeg-turbo file-to-file program, the same-job peer of our JPEG conversions.
 *
 *   jpeg_peer compress IN.bmp|IN.ppm OUT.jpg QUALITY   24-bit BMP or binary PPM to JPEG
 *   jpeg_peer decompress IN.jpg OUT.bmp                JPEG to 24-bit BMP
 *
 * It does what a C programmer would write with the library: read the input file whole, hand
 * the rows to the library in the byte order they already have (libjpeg-turbo's BGR extension
 * for BMP), write the output. Default settings (4:2:0, baseline), as ours. On success it prints
 * "WALL_MS CPU_MS" of the work itself, from opening the input to closing the output, so process
 * start-up is not counted. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <jpeglib.h>

static double Now(clockid_t clock) {
    struct timespec t;
    clock_gettime(clock, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static unsigned char* ReadAll(const char* path, size_t* size) {
    FILE* f = fopen(path, "rb");
    if (!f) {
        return NULL;
    }
    fseek(f, 0, SEEK_END);
    const long n = ftell(f);
    fseek(f, 0, SEEK_SET);
    unsigned char* data = n > 0 ? malloc((size_t)n) : NULL;
    if (!data || fread(data, 1, (size_t)n, f) != (size_t)n) {
        free(data);
        fclose(f);
        return NULL;
    }
    fclose(f);
    *size = (size_t)n;
    return data;
}

static uint32_t Le32(const unsigned char* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

static void PutLe32(unsigned char* p, uint32_t v) {
    p[0] = v & 0xFF;
    p[1] = v >> 8 & 0xFF;
    p[2] = v >> 16 & 0xFF;
    p[3] = v >> 24;
}

static int Compress(const char* in, const char* out, int quality) {
    size_t size = 0;
    unsigned char* data = ReadAll(in, &size);
    if (!data || size < 54) {
        return 1;
    }
    int width = 0, height = 0;
    J_COLOR_SPACE space;
    unsigned char* first;
    long step;
    if (data[0] == 'B' && data[1] == 'M') {
        width = (int)Le32(data + 18);
        height = (int)Le32(data + 22);
        const long stride = ((long)width * 3 + 3) & ~3L;
        if (data[28] != 24 || Le32(data + 30) != 0 || width <= 0 || height <= 0 ||
            Le32(data + 10) + (size_t)stride * height > size) {
            return 1;
        }
        space = JCS_EXT_BGR;
        first = data + Le32(data + 10) + (size_t)stride * (height - 1); /* the top row */
        step = -stride;
    } else {
        int maxval = 0, used = 0;
        if (sscanf((const char*)data, "P6 %d %d %d%n", &width, &height, &maxval, &used) != 3 ||
            maxval != 255 || (size_t)used + 1 + (size_t)width * 3 * height > size) {
            return 1;
        }
        space = JCS_RGB;
        first = data + used + 1;
        step = (long)width * 3;
    }
    FILE* f = fopen(out, "wb");
    if (!f) {
        return 1;
    }
    struct jpeg_compress_struct cinfo;
    struct jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = (JDIMENSION)width;
    cinfo.image_height = (JDIMENSION)height;
    cinfo.input_components = 3;
    cinfo.in_color_space = space;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = first + (long)cinfo.next_scanline * step;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    free(data);
    return fclose(f) != 0;
}

static int Decompress(const char* in, const char* out) {
    FILE* f = fopen(in, "rb");
    if (!f) {
        return 1;
    }
    struct jpeg_decompress_struct cinfo;
    struct jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&cinfo);
    const size_t stride = ((size_t)cinfo.output_width * 3 + 3) & ~(size_t)3;
    const size_t body = stride * cinfo.output_height;
    unsigned char* file = calloc(54 + body, 1);
    if (!file) {
        return 1;
    }
    file[0] = 'B';
    file[1] = 'M';
    PutLe32(file + 2, (uint32_t)(54 + body));
    PutLe32(file + 10, 54);
    PutLe32(file + 14, 40);
    PutLe32(file + 18, cinfo.output_width);
    PutLe32(file + 22, cinfo.output_height);
    file[26] = 1;
    file[28] = 24;
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = file + 54 + stride * (cinfo.output_height - 1 - cinfo.output_scanline);
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    fclose(f);
    FILE* o = fopen(out, "wb");
    if (!o || fwrite(file, 1, 54 + body, o) != 54 + body) {
        return 1;
    }
    free(file);
    return fclose(o) != 0;
}

int main(int argc, char** argv) {
    const double wall = Now(CLOCK_MONOTONIC);
    const double cpu = Now(CLOCK_PROCESS_CPUTIME_ID);
    int rc = 2;
    if (argc == 5 && strcmp(argv[1], "compress") == 0) {
        rc = Compress(argv[2], argv[3], atoi(argv[4]));
    } else if (argc == 4 && strcmp(argv[1], "decompress") == 0) {
        rc = Decompress(argv[2], argv[3]);
    } else {
        fprintf(stderr, "usage: jpeg_peer compress IN.bmp|IN.ppm OUT.jpg QUALITY\n"
                        "       jpeg_peer decompress IN.jpg OUT.bmp\n");
    }
    if (rc == 0) {
        printf("%.4f %.4f\n", Now(CLOCK_MONOTONIC) - wall, Now(CLOCK_PROCESS_CPUTIME_ID) - cpu);
    }
    return rc;
}
