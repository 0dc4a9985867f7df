/* Preloaded by rss_storm.py to measure the service as it behaves when freed
 * memory is never handed back: the trim call does nothing. */
int malloc_trim(unsigned long pad) {
  (void)pad;
  return 0;
}
