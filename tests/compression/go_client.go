// A client on Go's standard transport, which asks for gzip by itself and
// decodes it without being told. Writes the body to standard output and the
// transport's view of it (coding it removed, bytes) to standard error.
//
// usage: go run go_client.go <url> [<JSON body file>]
package main

import (
	"fmt"
	"io"
	"net/http"
	"os"
	"strings"
)

func main() {
	var resp *http.Response
	var err error
	if len(os.Args) > 2 {
		body, rerr := os.ReadFile(os.Args[2])
		if rerr != nil {
			fail(rerr)
		}
		resp, err = http.Post(os.Args[1], "application/json", strings.NewReader(string(body)))
	} else {
		resp, err = http.Get(os.Args[1])
	}
	if err != nil {
		fail(err)
	}
	defer resp.Body.Close()
	n, err := io.Copy(os.Stdout, resp.Body)
	if err != nil {
		fail(err)
	}
	fmt.Fprintf(os.Stderr, "status=%d uncompressed=%t bytes=%d\n", resp.StatusCode, resp.Uncompressed, n)
}

func fail(err error) {
	fmt.Fprintln(os.Stderr, err)
	os.Exit(1)
}
