#pragma once
// A growing array kept in fixed-size chunks: appending never moves what is stored (no copy of
// hundreds of megabytes as a DAT's rows grow), and indexing stays a shift and a mask.
//
// A chunk's memory is mapped with all its pages present at once: the pages of a list of hundreds
// of thousands of rows, touched one by one, would each cost a page fault on the thread that
// appends. Elements are built as they are appended and destroyed with their chunk.
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <new>
#include <utility>
#include <vector>

template <typename T, size_t ChunkBits = 12>
class TChunkedVector
{
    static constexpr size_t ChunkSize = size_t(1) << ChunkBits;
    static constexpr size_t ChunkBytes = ChunkSize * sizeof(T);

public:
    TChunkedVector() = default;
    ~TChunkedVector() { clear(); }
    TChunkedVector(const TChunkedVector &) = delete;
    TChunkedVector &operator=(const TChunkedVector &) = delete;

    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    void clear()
    {
        for (size_t c = 0; c < chunks.size(); ++c)
            FreeChunk(c);
        chunks.clear();
        count = 0;
        released = 0;
    }
    // Built in place: an element is moved once, from where the caller has it.
    void push_back(T &&value) { emplace_back(std::move(value)); }
    void push_back(const T &value) { emplace_back(value); }
    template <typename... Args>
    void emplace_back(Args &&...args)
    {
        if ((count & (ChunkSize - 1)) == 0 && (count >> ChunkBits) == chunks.size()) {
            chunks.reserve(chunks.size() + 1);
            chunks.push_back(NewChunk());
        }
        new (&chunks[count >> ChunkBits][count & (ChunkSize - 1)]) T(std::forward<Args>(args)...);
        ++count;
    }
    T &operator[](size_t i) { return chunks[i >> ChunkBits][i & (ChunkSize - 1)]; }
    const T &operator[](size_t i) const { return chunks[i >> ChunkBits][i & (ChunkSize - 1)]; }
    // Frees the chunks that hold only elements below index: for a consumer that has taken what
    // it needs from them and hands the memory on. Those elements must not be touched again; the
    // vector is only good for clear() afterwards.
    void ReleaseBefore(size_t index)
    {
        const size_t whole = std::min(index, count) >> ChunkBits;
        for (size_t c = released; c < whole; ++c)
            FreeChunk(c);
        released = std::max(released, whole);
    }
    T &back() { return (*this)[count - 1]; }
    const T &back() const { return (*this)[count - 1]; }

    template <typename Owner, typename Ref>
    class Iterator
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = std::remove_reference_t<Ref> *;
        using reference = Ref;
        Iterator(Owner *o, size_t i) : owner(o), index(i) {}
        Ref operator*() const { return (*owner)[index]; }
        pointer operator->() const { return &(*owner)[index]; }
        Iterator &operator++()
        {
            ++index;
            return *this;
        }
        Iterator operator++(int)
        {
            Iterator old = *this;
            ++index;
            return old;
        }
        bool operator==(const Iterator &o) const { return index == o.index; }
        bool operator!=(const Iterator &o) const { return index != o.index; }

    private:
        Owner *owner;
        size_t index;
    };
    using iterator = Iterator<TChunkedVector, T &>;
    using const_iterator = Iterator<const TChunkedVector, const T &>;
    iterator begin() { return {this, 0}; }
    iterator end() { return {this, count}; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, count}; }

private:
    static T *NewChunk()
    {
        void *p = mmap(nullptr, ChunkBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        return static_cast<T *>(p);
    }
    // Destroys the elements of chunk c and gives its memory back (once).
    void FreeChunk(size_t c)
    {
        T *chunk = chunks[c];
        if (!chunk)
            return;
        const size_t first = c << ChunkBits;
        const size_t n = count > first ? std::min(ChunkSize, count - first) : 0;
        for (size_t i = 0; i < n; ++i)
            chunk[i].~T();
        munmap(chunk, ChunkBytes);
        chunks[c] = nullptr;
    }

    std::vector<T *> chunks;
    size_t count = 0;
    size_t released = 0;
};
